// The design-rule dialogs: the non-modal results list of the last check run, whose rows switch
// the view's violation sets, and the modal rule editor working on a copy of a rule set.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drc_container.h"

class wxPropertyGrid;
class wxPropertyGridEvent;
class wxStaticBitmap;
class wxTextCtrl;
class wxBoxSizer;
class wxCloseEvent;
class wxVariant;
class Drc_Violation_Sets;
class Cube_Overworld;

// The fixed recommendation text of a rule key ("keep_out", "check_angles", ...); empty for any
// other text.
const std::string& drc_recommendation_text(const std::string& rule_key);

// "DRC/<key>.png" looked up in "resources/" under the working directory, then in the program's
// resources folder (a desktop launcher starts the program in the home folder). Empty when
// neither holds it.
wxString drc_picture_path(const std::string& rule_key);

class drc_dialog : public wxDialog {
public:
    // sets: the view's violation sets the rows switch (they outlive the dialog).
    drc_dialog(Drc_Violation_Sets* sets, wxWindow* parent, wxWindowID id, const wxString& title,
               const wxPoint& position = wxDefaultPosition, const wxSize& size = wxSize(500, 400));

    wxPropertyGrid* grid = nullptr;
    wxTextCtrl* description = nullptr;
    wxStaticBitmap* picture = nullptr;

    void clear_results();
    void populate_results(uint64_t electrode, const std::string& electrode_name, const std::string& rule_key,
                          int32_t handle);
    // The row of a run that found nothing: "No violations found" with the rules it checked, or
    // "Nothing checked" and why (every rule switched off, no electrode enabled).
    void show_clean_run(const std::vector<std::string>& checked_rules, size_t checked_electrodes);

private:
    void on_property_selected(wxPropertyGridEvent& event);
    void on_close(wxCloseEvent& event);
    void hide_all_sets();

    wxBoxSizer* sizer = nullptr;
    Drc_Violation_Sets* sets = nullptr;
};

class drc_edit_dialog : public wxDialog {
public:
    drc_edit_dialog(const Drc_Container& rules, wxWindow* parent, wxWindowID id, const wxString& title,
                    const wxPoint& position = wxDefaultPosition, const wxSize& size = wxSize(500, 400));

    wxPropertyGrid* grid = nullptr;
    Drc_Container rules;
    wxTextCtrl* description = nullptr;
    wxStaticBitmap* picture = nullptr;

    void populate();
    // The larger side of the board in inches; sizes, widths and gaps beyond it are refused
    // (0: no bound).
    double board_size = 0.0;
    // Why a value typed into row `name` is refused (in the unit shown), empty when it is fine.
    std::string value_problem(const std::string& name, const wxVariant& value) const;

private:
    void on_property_changing(wxPropertyGridEvent& event);
    void on_property_changed(wxPropertyGridEvent& event);
    void on_property_selected(wxPropertyGridEvent& event);

    wxBoxSizer* sizer = nullptr;
};

// One check run over the world's enabled electrodes in a progress dialog with Cancel: when it
// ran to its end (true), the sets are replaced, the results dialog (created on first use into
// `dialog`, kept afterwards) gets one row per failing rule and is shown without a modal loop;
// a cancelled run changes nothing.
bool run_design_rule_checks(wxWindow* parent, const Cube_Overworld& world, Drc_Violation_Sets& sets,
                            drc_dialog*& dialog);

// The rule editor on a copy of `rules`; OK writes the copy back (true), anything else keeps them.
// board_size: the board's larger side in inches, the bound of sizes, widths and gaps.
bool edit_design_rules(wxWindow* parent, Drc_Container& rules, double board_size);
