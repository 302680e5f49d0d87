// Whatever a reader accepts into a project, the project opens again with: random valid and
// damaged inputs of each reader, and every one accepted built into a stack-up that is saved,
// loaded back and compared as the archive holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../persistence/temp_dir.h"
#include "../reopen_project.h"
#include "import/design_files.h"
#include "import/gbrjob.h"
#include "import/gbrjob_world.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "persistence/project_limits.h"
#include "world_model.h"

TEST(AcceptedInputReopens, GerberJobStackUps) {
    Temp_Dir dir;
    const std::vector<std::string> thickness_ok = {"0.035", "1.51", "\"0.2\"", "0", "0.0254", "2539.9"};
    const std::vector<std::string> thickness_bad = {"3000", "1e308", "1e-9", "-0.1", "2540.1", "0.0000253", "\"1e300\""};
    const std::vector<std::string> permittivity_ok = {"4.5", "3.3", "1", "0", "99999"};
    const std::vector<std::string> permittivity_bad = {"-3", "0.5", "1e6", "1e300"};
    const char* types[] = {"Copper", "Dielectric", "SolderMask", "Legend", "SolderPaste", "Unknown"};
    int accepted = 0, refused = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        std::string json = "{\"FilesAttributes\": [], ";
        if (seed % 10 == 0) {
            // EAGLE's form: a board thickness shared by the dielectrics.
            json += "\"GeneralSpecs\": {\"LayerNumber\": " + std::to_string(1 + rng() % 8) +
                    ", \"BoardThickness\": " + drawn_number(rng, thickness_ok, thickness_bad) + "}}";
        } else {
            json += "\"MaterialStackup\": [";
            const int layers = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < layers; ++i) {
                json += std::string(i ? ", " : "") + "{\"Type\": \"" + types[rng() % 6] + "\", \"Name\": \"L" +
                        std::to_string(i) + "\"";
                if (rng() % 4) json += ", \"Thickness\": " + drawn_number(rng, thickness_ok, thickness_bad);
                if (rng() % 2) json += ", \"DielectricConstant\": " + drawn_number(rng, permittivity_ok, permittivity_bad);
                json += "}";
            }
            json += "]}";
        }
        const std::string path = dir.file("board.gbrjob");
        write_file(path, json);
        testing::internal::CaptureStderr();
        const Gbrjob job = Gbrjob_reader(path).read_gbrjob();
        testing::internal::GetCapturedStderr();
        if (!job.ok) {
            ++refused;
            continue;
        }
        ++accepted;
        const World stackup = build_world_from_gerber_job(job, 50.0);
        // The reader's own checks suffice: nothing is left for the stack-up's last check.
        EXPECT_EQ(project_limits::world_refusal(stackup), "") << json;
        EXPECT_EQ(reopen_difference(stackup, dir.file("job.korx")), "") << json;
    }
    // Both sides of the limits were met.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 50);
}

// The job of the report: one dielectric of 3 000 mm (and of 1e308 mm and 1e-9 mm) is refused when
// the job is read, naming the layer and the limit.
TEST(AcceptedInputReopens, GerberJobThicknessBeyondTheLimitsIsRefusedWhenRead) {
    Temp_Dir dir;
    const std::string path = dir.file("board.gbrjob");
    for (const char* mm : {"3000", "1e308", "1e-9"}) {
        write_file(path, std::string("{\"FilesAttributes\": [], \"MaterialStackup\": [{\"Type\": \"Copper\"}, "
                                     "{\"Type\": \"Dielectric\", \"Name\": \"core\", \"Thickness\": ") +
                             mm + "}, {\"Type\": \"Copper\"}]}");
        const Gbrjob job = Gbrjob_reader(path).read_gbrjob();
        EXPECT_FALSE(job.ok) << mm;
        EXPECT_EQ(job.error.rfind("stack-up layer \"core\": a layer thickness of ", 0), 0u) << job.error;
        EXPECT_NE(job.error.find("(limit on layer thickness: 0 or 1e-06 to 100)"), std::string::npos) << job.error;
        EXPECT_EQ(gbrjob_board_thickness(job), 0.0) << mm;
    }
}

// The new-project wizard takes the board's extent and resolution from the design files (or as
// typed) and the thicknesses and permittivity as typed: whatever it builds a stack-up from, the
// project opens again with; the rest is refused before a raster is drawn.
TEST(AcceptedInputReopens, WizardBoardsThicknessesAndPermittivities) {
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!std::filesystem::exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    set_gerber_converter_path(converter);
    Temp_Dir dir;
    // One filled square, 0.2 to 0.8 in: its raster comes from the cache after the first run.
    const std::string copper = dir.file("top.gbr");
    write_file(copper, "%FSLAX24Y24*%\n%MOIN*%\nG36*\nX2000Y2000D02*\nG01X8000Y2000D01*\nX8000Y8000D01*\n"
                       "X2000Y8000D01*\nX2000Y2000D01*\nG37*\nM02*\n");
    const std::vector<std::string> inch_ok = {"0.063", "0.0014", "0", "99.9", "1e-06"};
    const std::vector<std::string> inch_bad = {"118.11", "1e308", "3.9e-11", "-0.01", "100.0001", "inf", "nan"};
    const std::vector<std::string> eps_ok = {"4.8", "1", "3.3", "99999"};
    const std::vector<std::string> eps_bad = {"0", "0.5", "-4", "1e6", "nan"};
    const std::vector<std::string> extent_ok = {"0", "1", "-1", "0.5"};
    const std::vector<std::string> extent_bad = {"1e300", "-1e300", "nan", "inf"};
    const std::vector<std::string> dpi_ok = {"100", "50", "25"};
    const std::vector<std::string> dpi_bad = {"1e6", "-100", "nan", "1e300", "inf"};
    int accepted = 0, refused = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        Wizard_Data wizard;
        // One board in eight has its copper (each drawn by the converter); the others only their
        // values (no raster is drawn).
        const bool with_copper = seed % 8 == 0;
        if (with_copper) {
            Wizard_Layer l;
            l.path = copper;
            l.uses_copper_thickness = true;
            wizard.layers.push_back(l);
        }
        // One value at a time drawn from everything (a third of the boards none), the others valid.
        const unsigned open = rng() % 12;
        unsigned field = 0;
        auto value = [&](const std::vector<std::string>& ok, const std::vector<std::string>& bad) {
            return field++ == open ? drawn(rng, ok, bad) : std::strtod(ok[rng() % ok.size()].c_str(), nullptr);
        };
        // A board's size from the lists alone: one of 1e4 inches at 100 dpi would be accepted and
        // take minutes to draw.
        auto listed = [&](const std::vector<std::string>& ok, const std::vector<std::string>& bad) {
            const std::vector<std::string>& from = field++ == open && rng() % 2 ? bad : ok;
            return std::strtod(from[rng() % from.size()].c_str(), nullptr);
        };
        if (with_copper) {
            // One board window and resolution: the copper's raster is drawn once and then cached.
            wizard.dpi = 50;
            field += 5;
        } else {
            wizard.x_min = listed(extent_ok, extent_bad) - 1.0;
            wizard.x_max = listed(extent_ok, extent_bad) + 1.0;
            wizard.y_min = listed(extent_ok, extent_bad) - 1.0;
            wizard.y_max = listed(extent_ok, extent_bad) + 1.0;
            wizard.dpi = listed(dpi_ok, dpi_bad);
        }
        wizard.total_thickness = value(inch_ok, inch_bad);
        wizard.copper_thickness = rng() % 2 ? 0.0 : value(inch_ok, inch_bad);
        wizard.permittivity = value(eps_ok, eps_bad);
        const std::string refusal = wizard_refusal(wizard);
        std::vector<std::string> said;
        testing::internal::CaptureStdout();
        const World stackup = generate_stackup_from_wizard(wizard, [&](const std::string& t) { said.push_back(t); });
        testing::internal::GetCapturedStdout();
        if (!refusal.empty()) {
            ++refused;
            EXPECT_EQ(said, std::vector<std::string>{"The stack-up cannot be made: " + refusal + "."});
            EXPECT_TRUE(stackup.layers.empty());
        } else {
            ++accepted;
        }
        EXPECT_EQ(project_limits::world_refusal(stackup), "") << seed;
        EXPECT_EQ(reopen_difference(stackup, dir.file("wizard.korx")), "") << "seed " << seed << ": " << refusal;
    }
    set_gerber_converter_path("");
    EXPECT_GT(accepted, 60);
    EXPECT_GT(refused, 30);
}


// A mesh model (STL) of any size a file states: one the loader takes and the preparation accepts
// goes into the project, which opens again with it; corners that are no numbers or a mesh of no
// area are refused when read.
TEST(AcceptedInputReopens, MeshModelsOfEverySize) {
    Temp_Dir dir;
    const std::vector<std::string> scale_ok = {"1", "25.4", "0.001", "1000"};
    const std::vector<std::string> scale_bad = {"3e38", "1e-38", "1e39", "nan", "0", "-1e30"};
    int accepted = 0, refused = 0;
    // Fewer than the readers of text: each model is prepared in full.
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        const float scale = static_cast<float>(drawn(rng, scale_ok, scale_bad));
        // A tetrahedron, its corners scaled and moved by as much again.
        const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
        const float shift = seed % 3 ? 0.0f : scale;
        std::string stl(80, '\0');
        const uint32_t count = 4;
        stl.append(reinterpret_cast<const char*>(&count), 4);
        for (const auto& f : faces) {
            float record[12] = {0, 0, 0};
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) record[3 + 3 * c + k] = corners[f[c]][k] * scale + shift;
            stl.append(reinterpret_cast<const char*>(record), sizeof record);
            stl.append(2, '\0');
        }
        const std::string path = dir.file("part.stl");
        write_file(path, stl);
        World_Model m;
        testing::internal::CaptureStdout();
        bool ok = m.load_model_file(path, false, false, false, false, false, 0.1, 0.5, "Z");
        try {
            if (ok) m.run();
        } catch (const std::exception&) {
            ok = false;
        }
        testing::internal::GetCapturedStdout();
        if (!ok || !m.prepared) {
            ++refused;
            continue;
        }
        ++accepted;
        World w(0.0, 1.0, 0.0, 1.0, 20, false);
        w.layers.emplace_back(0, 4.0, 20, 20, 0.06, std::vector<uint8_t>(400, 0), "", false, DXF_settings{},
                              Drill_settings{});
        w.world_models.push_back(m);
        EXPECT_EQ(reopen_difference(w, dir.file("model.korx")), "") << "scale " << scale;
    }
    EXPECT_GT(accepted, 8);
    EXPECT_GT(refused, 2);
}
