// The project tree's 3D-model category: the entries of springs, bezels and linked models, and
// the edits typed into them; the model-file and box dialogs; the springs of the model menu.
#include <wx/clntdata.h>
#include <wx/menu.h>
#include <wx/radiobut.h>

#include <cmath>
#include <fstream>

#include "command_test_support.h"
#include "korGL/korGL.h"
#include "korGUI/model_dialogs.h"
#include "persistence/preferences.h"
#include "primitive_model.h"
#include "world.h"
#include "world_model.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr double mm = 1 / 25.4;

// The category's children (or a node's), by their own names and labels, in tree order.
std::vector<std::string> child_names(wxPGProperty* p) {
    std::vector<std::string> names;
    for (unsigned int i = 0; p != nullptr && i < p->GetChildCount(); ++i) names.push_back(text_of(p->Item(i)->GetBaseName()));
    return names;
}
std::vector<std::string> child_labels(wxPGProperty* p) {
    std::vector<std::string> labels;
    for (unsigned int i = 0; p != nullptr && i < p->GetChildCount(); ++i) labels.push_back(text_of(p->Item(i)->GetLabel()));
    return labels;
}
wxPGProperty* child(wxPGProperty* p, const std::string& name) {
    for (unsigned int i = 0; p != nullptr && i < p->GetChildCount(); ++i)
        if (p->Item(i)->GetBaseName() == name) return p->Item(i);
    return nullptr;
}

World_Model ordinary(const std::string& name, int32_t link = -1) {
    World_Model m;
    m.name = name;
    m.file_path = name + ".stl";
    m.is_closed = true;  // a watertight dielectric
    m.move_together_with = link;
    return m;
}
World_Model spring(double wire = 0.05) {
    World_Model m;
    m.is_primitive = true;
    m.is_dielectric = false;
    m.primitive.wire_diameter = wire;
    return m;
}

// A value the tree refuses plainly: the grid's own invalid-value message, then no change.
bool refused(Dialog_Answerer& dialogs, wxPropertyGrid& tree, const wxString& name, const wxString& text) {
    dialogs.expect({"Property Error", "invalid value", wxID_OK});
    return !type_into_property(tree, name, text);
}

// Rebuilds the tree from the edited stack-up and returns the 3D-model category.
wxPGProperty* rebuild(korGUIMainFrame& w) {
    w.build_project_tree();
    return w.m_stackup_prop_grid->GetPropertyByName("world_models");
}

// A binary STL of closed tetrahedra, the k-th (from 0) with legs of 5 (k + 1) mm, shifted by
// 20 k mm along x.
void write_tetrahedra(const std::string& path, int count) {
    const float p[4][3] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::ofstream out(path, std::ios::binary);
    const char header[80] = {};
    out.write(header, 80);
    const uint32_t n = 4 * static_cast<uint32_t>(count);
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (int k = 0; k < count; ++k)
        for (const auto& f : faces) {
            const float normal[3] = {0, 0, 0};
            out.write(reinterpret_cast<const char*>(normal), 12);
            for (int c = 0; c < 3; ++c) {
                const float size = static_cast<float>(k + 1);
                const float q[3] = {p[f[c]][0] * size + 20.0f * static_cast<float>(k), p[f[c]][1] * size, p[f[c]][2] * size};
                out.write(reinterpret_cast<const char*>(q), 12);
            }
            out.write("\0\0", 2);
        }
}

}  // namespace

TEST_F(Main_Window_Test, ModelCategoryGroupsSpringsAndOrdersModelsByPriority) {
    const std::string project = example_project("tree.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;  // the tree shows millimetres
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    std::vector<World_Model>& models = edited.world_models;

    // Identical springs at 1, 3 and 4 share one entry, named after the last of them.
    models = {ordinary("A"), spring(), ordinary("B"), spring(), spring()};
    wxPGProperty* c = rebuild(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(child_names(c), (std::vector<std::string>{"world_model_no 4", "world_model_no 2", "world_model_no 0"}));
    EXPECT_EQ(child_labels(c), (std::vector<std::string>{"Group of springs 5", "B, priority 3", "A, priority 5"}));
    wxPGProperty* group = child(c, "world_model_no 4");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(child(group, "world_models_number_of_springs")->GetValue().GetLong(), 3);
    // A plain cylindrical spring shows only these rows.
    EXPECT_EQ(child_names(group),
              (std::vector<std::string>{"world_models_number_of_springs", "world_models_spring_from_layer",
                                        "world_models_spring_to_layer", "world_models_spring_thread_diameter",
                                        "world_models_spring_plain_cylindrical", "world_models_spring_diameter",
                                        "world_models_spring_distance_per_revolution",
                                        "world_models_spring_electrical_connection"}));
    // The layer choices name the stack's layers, bottom first.
    wxPGProperty* from = child(group, "world_models_spring_from_layer");
    ASSERT_EQ(from->GetChoices().GetCount(), edited.layers.size());
    EXPECT_EQ(text_of(from->GetChoices().GetLabel(0)), edited.layers[0].name);
    // A new spring reaches the last layer.
    EXPECT_EQ(child(group, "world_models_spring_to_layer")->GetValue().GetLong(), static_cast<long>(edited.layers.size() - 1));

    // A single spring; a model linked to model 0 stands under it once model 0 has its entry.
    models = {ordinary("A"), ordinary("B"), ordinary("C", 0), spring()};
    c = rebuild(w);
    EXPECT_EQ(child_labels(c), (std::vector<std::string>{"Spring 4", "B, priority 3", "A, priority 4"}));
    wxPGProperty* a = child(c, "world_model_no 0");
    ASSERT_NE(a, nullptr);
    // Model A: scale, material, the same-permittivity box (C follows it), lock, placement.
    EXPECT_EQ(child_names(a), (std::vector<std::string>{"world_models_scale", "world_models_permittivity",
                                                         "world_models_layer_material",
                                                         "world_models_same_permittivity_for_all_children",
                                                         "world_models_lock_position", "world_model_no 0",
                                                         "world_model_no 2"}));
    EXPECT_TRUE(a->GetCell(0).GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
    wxPGProperty* linked = child(a, "world_model_no 2");
    EXPECT_EQ(text_of(linked->GetLabel()), "C, priority 2");
    // C is "Custom" under a parent that hands its permittivity down: no material rows.
    EXPECT_EQ(linked->GetChildCount(), 0u);
    wxPGProperty* place = child(a, "world_model_no 0");
    EXPECT_EQ(child_names(place), (std::vector<std::string>{"world_models_x_position", "world_models_y_position",
                                                             "world_models_z_position", "world_models_roll",
                                                             "world_models_pitch", "world_models_yaw",
                                                             "rotate_manually_for_model0"}));

    screenshot(w, "test-artifacts/model_tree.png");
    // Rows of a model are in the grid's own font; only the model's entry is bold.
    const wxFont row_font = child(a, "world_models_scale")->GetCell(0).GetFont();
    EXPECT_TRUE(!row_font.IsOk() || row_font.GetWeight() != wxFONTWEIGHT_BOLD);

    // A hidden model: struck through, no rows. A link that never resolves does not stall.
    models = {ordinary("A"), ordinary("B", 2), ordinary("C", 1)};
    models[0].is_visible = false;
    c = rebuild(w);
    a = child(c, "world_model_no 0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetChildCount(), 0u);
    EXPECT_TRUE(a->GetCell(0).GetFont().GetStrikethrough());
    // B and C follow each other: one of them is shown as a top-level model, the other under it.
    ASSERT_EQ(c->GetChildCount(), 2u);
    EXPECT_EQ(c->Item(0)->GetBaseName(), "world_model_no 0");
    const std::string shown = text_of(c->Item(1)->GetBaseName());
    EXPECT_NE(child(c->Item(1), shown == "world_model_no 2" ? "world_model_no 1" : "world_model_no 2"), nullptr) << shown;

    // A dielectric model that is not watertight is reported once and becomes metallic.
    models = {ordinary("Leaky")};
    models[0].is_closed = false;
    dialogs.expect({"Degenerate model", "It might not be watertight", wxID_OK});
    c = rebuild(w);
    EXPECT_FALSE(models[0].is_dielectric);
    a = child(c, "world_model_no 0");
    EXPECT_EQ(child(a, "world_models_permittivity"), nullptr);
    EXPECT_EQ(child(a, "world_models_layer_material")->GetValue().GetLong(), -1);
    rebuild(w);  // no second message
}

TEST_F(Main_Window_Test, ModelKeysTypedIntoTheTree) {
    const std::string project = example_project("keys.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;  // the tree shows millimetres
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    std::vector<World_Model>& models = edited.world_models;
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;

    // A 10 mm box from the menu; then placed and turned through its rows (in millimetres).
    dialogs.expect({"Add box", "", wxID_OK});
    choose_model_item(w, -1, 2025);
    ASSERT_EQ(models.size(), 1u);
    rebuild(w);
    auto extent_x = [&]() {
        const std::vector<V3d>& v = *models[0].vertices;
        double lo = v[0].x, hi = v[0].x;
        for (const V3d& p : v) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        return hi - lo;
    };
    EXPECT_NEAR(extent_x(), 10 * mm, 1e-6);
    EXPECT_TRUE(type_into_property(tree, "world_model_no 0.world_model_no 0.world_models_x_position", "25.4"));
    EXPECT_DOUBLE_EQ(models[0].position.x, 1.0);
    EXPECT_TRUE(type_into_property(tree, "world_model_no 0.world_model_no 0.world_models_roll", "90"));
    const V3d turned = models[0].rotate(V3d(0, 1, 0));  // a quarter turn about x takes y to z
    EXPECT_NEAR(turned.x, 0, 1e-6);
    EXPECT_NEAR(turned.y, 0, 1e-6);
    EXPECT_NEAR(turned.z, 1, 1e-6);

    // Scale: 0 is refused, 2 doubles the prepared mesh and sets it on the top of the stack.
    EXPECT_TRUE(refused(dialogs, tree, "world_model_no 0.world_models_scale", "0"));
    EXPECT_EQ(models[0].scale, 1.0);
    EXPECT_TRUE(type_into_property(tree, "world_model_no 0.world_models_scale", "2"));
    EXPECT_EQ(models[0].scale, 2.0);
    EXPECT_NEAR(extent_x(), 20 * mm, 1e-6);

    // Permittivity through the link tree: "Custom" models take it, a "Glass" one does not.
    models.resize(1);
    models[0].is_dielectric = true;
    models[0].same_permittivity_for_all_children = true;
    models.push_back(ordinary("custom child", 0));
    models.push_back(ordinary("glass child", 0));
    models[2].material_index = 4;
    models[2].permittivity = 7.0;
    models.push_back(ordinary("custom grandchild", 1));
    models[1].move_together_with = 0;
    settle();
    rebuild(w);
    EXPECT_TRUE(refused(dialogs, tree, "world_model_no 0.world_models_permittivity", "0"));
    EXPECT_TRUE(type_into_property(tree, "world_model_no 0.world_models_permittivity", "2.5"));
    EXPECT_EQ(models[0].permittivity, 2.5);
    EXPECT_EQ(models[1].permittivity, 2.5);
    EXPECT_EQ(models[2].permittivity, 7.0);
    EXPECT_EQ(models[3].permittivity, 2.5);
    // "PCB" sets 4.8 on the whole link tree, whatever the material.
    rebuild(w);
    EXPECT_TRUE(change_property(tree, "world_model_no 0.world_models_layer_material", 2L));
    for (const World_Model& m : models) EXPECT_EQ(m.permittivity, 4.8) << m.name;
    // "Metallic" makes it a conductor; the tree then offers no permittivity.
    settle();
    EXPECT_TRUE(change_property(tree, "world_model_no 0.world_models_layer_material", -1L));
    EXPECT_FALSE(models[0].is_dielectric);
    settle();
    EXPECT_EQ(tree.GetPropertyByName("world_model_no 0.world_models_permittivity"), nullptr);
    EXPECT_TRUE(w.stackup_changed);
}

TEST_F(Main_Window_Test, SpringsFromTheMenuAndTheirKeys) {
    const std::string project = example_project("springs.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;  // the tree shows millimetres
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    std::vector<World_Model>& models = edited.world_models;
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    const std::vector<Layer>& layers = edited.layers;
    ASSERT_EQ(layers.size(), 4u);

    // Two springs: metallic, at the board's corner, the second one spring diameter further along x;
    // standing on the bottom and reaching the top layer.
    choose_model_item(w, -1, 2024);
    choose_model_item(w, -1, 2024);
    ASSERT_EQ(models.size(), 2u);
    const double d = Primitive_Model().diameter_bottom;
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(models[k].is_primitive);
        EXPECT_FALSE(models[k].is_dielectric);
        EXPECT_NEAR(models[k].position.x, edited.x_min + static_cast<double>(k) * d, 1e-12);
        EXPECT_EQ(models[k].position.y, edited.y_min);
        EXPECT_EQ(models[k].position.z, 0.0);
        EXPECT_NEAR(models[k].primitive.length, layers[0].thickness + layers[1].thickness + layers[2].thickness, 1e-12);
    }
    settle();
    wxPGProperty* c = tree.GetPropertyByName("world_models");
    EXPECT_EQ(child_labels(c), (std::vector<std::string>{"Group of springs 2"}));

    // A third, different spring: the group's wire diameter leaves it alone.
    choose_model_item(w, -1, 2024);
    models[2].primitive.wire_diameter = 0.02;
    rebuild(w);
    EXPECT_TRUE(type_into_property(tree, "world_model_no 1.world_models_spring_thread_diameter", "2.54"));
    EXPECT_DOUBLE_EQ(models[0].primitive.wire_diameter, 0.1);
    EXPECT_DOUBLE_EQ(models[1].primitive.wire_diameter, 0.1);
    EXPECT_EQ(models[2].primitive.wire_diameter, 0.02);

    // Shape options: unticking "Plain cylindrical spring", then "Same diameter", then the middle.
    rebuild(w);
    EXPECT_TRUE(change_property(tree, "world_model_no 1.world_models_spring_plain_cylindrical", false));
    settle();
    EXPECT_TRUE(change_property(tree, "world_model_no 1.world_models_spring_diameter_top_equals_bottom", false));
    settle();
    EXPECT_TRUE(change_property(tree, "world_model_no 1.world_models_spring_middle_diameter_enabled", true));
    settle();
    for (const char* text : {"0", "1", "1.5"})
        EXPECT_TRUE(refused(dialogs, tree, "world_model_no 1.world_models_spring_middle_diameter_fraction", text)) << text;
    EXPECT_TRUE(type_into_property(tree, "world_model_no 1.world_models_spring_middle_diameter_fraction", "0.3"));
    EXPECT_EQ(models[0].primitive.middle_fraction, 0.3);
    EXPECT_EQ(models[1].primitive.middle_fraction, 0.3);
    EXPECT_TRUE(refused(dialogs, tree, "world_model_no 1.world_models_spring_diameter_top", "0"));
    // Ticking "Plain cylindrical spring" again clears what it excludes, on the whole group.
    models[0].primitive.spiral_on_top = models[1].primitive.spiral_on_top = true;
    models[0].primitive.square = models[1].primitive.square = true;
    rebuild(w);
    EXPECT_TRUE(change_property(tree, "world_model_no 1.world_models_spring_plain_cylindrical", true));
    for (size_t k = 0; k < 2; ++k) {
        const Primitive_Model& s = models[k].primitive;
        EXPECT_TRUE(s.plain_cylindrical && s.same_diameter);
        EXPECT_FALSE(s.middle_diameter_enabled || s.square || s.spiral_on_top || s.spiral_on_bottom);
    }
    settle();

    // "From layer" 3 and "To layer" 1: the spring stands on layer 1 and spans layers 1 and 2.
    EXPECT_TRUE(change_property(tree, "world_model_no 1.world_models_spring_from_layer", 3L));
    EXPECT_TRUE(change_property(tree, "world_model_no 1.world_models_spring_to_layer", 1L));
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(models[k].position.z, layers[0].thickness, 1e-12);
        EXPECT_NEAR(models[k].primitive.length, layers[1].thickness + layers[2].thickness, 1e-12);
    }

    // Two more springs of the group: at the corner, stepped along x past every model there.
    rebuild(w);
    EXPECT_TRUE(refused(dialogs, tree, "world_model_no 1.world_models_number_of_springs", "103"));
    EXPECT_TRUE(type_into_property(tree, "world_model_no 1.world_models_number_of_springs", "4"));
    ASSERT_EQ(models.size(), 5u);
    EXPECT_NEAR(models[3].position.x, edited.x_min + 3 * d, 1e-12);  // springs stand at 0, d and 2d
    EXPECT_NEAR(models[4].position.x, edited.x_min + 4 * d, 1e-12);
    EXPECT_EQ(models[4].primitive.middle_fraction, 0.3);
    // None: every spring of the group goes, the different one stays; a model linked to it still
    // names it.
    models.push_back(spring(0.03));
    models.back().move_together_with = 2;
    rebuild(w);
    EXPECT_TRUE(type_into_property(tree, "world_model_no 4.world_models_number_of_springs", "0"));
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].primitive.wire_diameter, 0.02);
    EXPECT_EQ(models[1].move_together_with, 0);
}

TEST_F(Main_Window_Test, BezelKeysRebuildTheBezel) {
    const std::string project = example_project("bezel.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;  // the tree shows millimetres
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    std::vector<World_Model>& models = edited.world_models;
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    choose_model_item(w, -1, 2054);
    ASSERT_EQ(models.size(), 1u);
    settle();
    wxPGProperty* c = tree.GetPropertyByName("world_models");
    EXPECT_EQ(child_labels(c), (std::vector<std::string>{"Bezel 1"}));
    auto outer_x = [&]() {
        const std::vector<V3d>& v = *models[0].loaded_vertices;
        double lo = v[0].x, hi = v[0].x;
        for (const V3d& p : v) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        return hi - lo;
    };
    // The frame is the aperture plus a border on each side.
    const double before = outer_x();
    EXPECT_NEAR(before, models[0].aperture_size_x + 2 * models[0].bezel_width_x, 1e-6);
    EXPECT_TRUE(type_into_property(tree, "world_model_no 0.world_models_bezel_width_x", "50.8"));
    EXPECT_DOUBLE_EQ(models[0].bezel_width_x, 2.0);
    EXPECT_NEAR(outer_x(), models[0].aperture_size_x + 4.0, 1e-6);
    // An aperture off centre gets its own position rows.
    EXPECT_EQ(tree.GetPropertyByName("world_model_no 0.world_models_aperture_pos_x"), nullptr);
    EXPECT_TRUE(change_property(tree, "world_model_no 0.world_models_bezel_centered_aperture", false));
    settle();
    EXPECT_TRUE(type_into_property(tree, "world_model_no 0.world_models_aperture_pos_x", "12.7"));
    EXPECT_DOUBLE_EQ(models[0].position.x, 0.5);
}

// Under a window manager: the dialog takes the keyboard when clicked, as on a desktop.
TEST_F(Main_Window_Test, ModelOpenAndBoxDialogsFollowTheirControlsUnderWindowManager) {
    const std::string project = example_project("dialogs.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    {
        // One STL file: no grouping row, no STEP rows.
        Model_Open_Dialog one(&w, false, 1.0, false, false, false, true, true, false);
        one.Show();  // typed into and clicked, so on the screen
        EXPECT_EQ(one.move_together_check, nullptr);
        EXPECT_EQ(one.up_axis_choice, nullptr);
        EXPECT_EQ(text_of(one.scale_text->GetValue()), "1");
        EXPECT_TRUE(one.mm_radio->GetValue());
        type_text(*one.scale_text, "2.5");
        EXPECT_EQ(one.scale, 2.5);
        type_text(*one.scale_text, "abc");  // not a number: the last one stays
        EXPECT_EQ(one.scale, 2.5);
        EXPECT_EQ(text_of(one.scale_text->GetValue()), "abc");
        choose_radio(*one.inches_radio);
        EXPECT_TRUE(one.file_in_inches);
        set_check(*one.mirror_y_check, true);
        set_check(*one.watertight_check, false);
        EXPECT_TRUE(one.mirror_y);
        EXPECT_FALSE(one.force_watertight);
    }
    {
        // Two files, one of them STEP: both appear, grouping ticked; the axis follows the choice.
        Model_Open_Dialog two(&w, false, 1.0, false, true, true, true, true, true);
        two.Show();  // its axis is chosen by a click
        ASSERT_NE(two.move_together_check, nullptr);
        EXPECT_TRUE(two.move_together_check->GetValue());
        EXPECT_EQ(text_of(two.linear_deflection_text->GetValue()), "0.100");
        EXPECT_EQ(text_of(two.angular_deflection_text->GetValue()), "0.500");
        EXPECT_EQ(two.step_up_axis, "Z");
        choose(*two.up_axis_choice, 3);
        EXPECT_EQ(two.step_up_axis, "-Y");
    }
    {
        Create_Box_Dialog box(&w, false);
        box.x_text->SetValue("4");
        EXPECT_EQ(box.size_x, 4.0);
        box.x_text->SetValue("");  // a cleared size is put back at once
        EXPECT_EQ(text_of(box.x_text->GetValue()), "4");
        box.y_text->SetValue("0");
        EXPECT_EQ(box.size_y, 0.0);
    }
}

TEST_F(Main_Window_Test, ImportSplitsPartsAndTheTreeReplacesAModelFile) {
    const std::string project = example_project("import.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;  // the tree shows millimetres
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    std::vector<World_Model>& models = edited.world_models;
    const fs::path work = fs::path(project).parent_path();
    const std::string two = (work / "two.stl").string(), one = (work / "one.stl").string();
    write_tetrahedra(two, 2);
    write_tetrahedra(one, 1);

    // Two separate solids in one file, split: named "… submodel 1" and "… submodel 2"; the larger
    // (the second) comes first and the other follows it.
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, two});
    dialogs.expect({"Open model", "", wxID_OK, std::nullopt, "", [](wxDialog& d) {
                        auto& o = dynamic_cast<Model_Open_Dialog&>(d);
                        EXPECT_EQ(o.move_together_check, nullptr);  // one file
                        EXPECT_NE(o.split_check, nullptr);
                    }});
    choose_model_item(w, -1, 2018);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].file_path, two + " submodel 2");
    EXPECT_EQ(models[1].file_path, two + " submodel 1");
    EXPECT_EQ(models[0].move_together_with, -1);
    EXPECT_EQ(models[1].move_together_with, 0);
    EXPECT_EQ(models[1].position, models[0].position);
    // A tetrahedron with legs l: three right triangles of l²/2 and one equilateral of side l√2.
    const double area = (3 * 12.5 + std::sqrt(3.0) / 4 * 50.0) * mm * mm;  // l = 5 mm
    EXPECT_NEAR(models[1].surface_area, area, 1e-9);
    EXPECT_NEAR(models[0].surface_area, 4 * area, 1e-9);

    // The file of submodel 2 replaced from the tree: asked whether its namesake goes first.
    settle();
    dialogs.expect({"Message", "Should all other models with the same name be removed", wxID_YES});
    dialogs.expect({"Open model", "", wxID_OK});
    EXPECT_TRUE(change_property(*w.m_stackup_prop_grid, "world_model_no 0.world_model_no 1", wxString(one)));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].file_path, one);
    EXPECT_EQ(models[0].move_together_with, -1);
    // A file that cannot be read is refused and the model keeps its mesh.
    settle();
    const std::string junk = (work / "junk.stl").string();
    std::ofstream(junk) << "no model";
    dialogs.expect({"Open model", "", wxID_OK});
    dialogs.expect({"", "The file could not be read, possibly not a valid STL file?", wxID_OK});
    EXPECT_FALSE(type_into_property(*w.m_stackup_prop_grid, "world_model_no 0", junk));
    EXPECT_EQ(models[0].file_path, one);
    EXPECT_NEAR(models[0].surface_area, area, 1e-9);
    settle();
}

// A model turned in the view shows its new angles in the tree: the 'Z' key turns the model the
// view rotates by 0.05 rad about z and the tree is built again on its own; a model picked in the
// view (the cross section marks it) gets its entry selected at that rebuild.
TEST_F(Main_Window_Test, ModelTurnedInTheViewShowsItsNewAnglesAndAPickedModelIsSelected) {
    const std::string project = example_project("turned.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    std::vector<World_Model>& models = edited.world_models;
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    dialogs.expect({"Add box", "", wxID_OK});
    choose_model_item(w, -1, 2025);
    dialogs.expect({"Add box", "", wxID_OK});
    choose_model_item(w, -1, 2025);
    ASSERT_EQ(models.size(), 2u);
    rebuild(w);
    const char* yaw_row = "world_model_no 0.world_model_no 0.world_models_yaw";
    ASSERT_NE(tree.GetPropertyByName(yaw_row), nullptr);
    const double yaw_before = models[0].angles.z;
    EXPECT_NEAR(tree.GetPropertyByName(yaw_row)->GetValue().GetDouble(), yaw_before, 1e-6);

    w.view->rotated_model = 0;
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = 'Z';
    key.SetEventObject(w.view);
    w.view->GetEventHandler()->ProcessEvent(key);
    const double yaw_after = models[0].angles.z;
    EXPECT_NEAR(std::abs(std::remainder(yaw_after - yaw_before, 360.0)), 0.05 * 180 / M_PI, 1e-3);
    ASSERT_TRUE(pump_until([&] {
        wxPGProperty* p = tree.GetPropertyByName(yaw_row);
        return p != nullptr && std::abs(p->GetValue().GetDouble() - yaw_after) < 1e-4;
    })) << "the tree still shows the old yaw";
    w.view->rotated_model = -1;

    // The second model picked: its entry is selected when the view's rebuild arrives.
    edited.world_model_to_select = 2;
    w.view->request_project_tree_rebuild();
    ASSERT_TRUE(pump_until([&] { return edited.world_model_to_select == -1; }));
    wxPGProperty* selected = tree.GetSelection();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(text_of(selected->GetBaseName()), "world_model_no 1");
}
