// A file row of a property grid that takes a typed path as typed, and a grid's guard against
// one edit being refused twice.
#pragma once

#include <wx/filename.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>

#include <memory>

// The row may show only the file's name; a text typed or pasted into it that holds a folder is
// the file the user means, whole (the toolkit's row would keep only its name, joined to the
// folder of the file before, and open another file or none). A bare name still renames the file
// within its folder.
class File_Row_Property : public wxFileProperty {
public:
    using wxFileProperty::wxFileProperty;

    bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override {
        if (text.find_first_of(wxFileName::GetPathSeparators()) == wxString::npos)
            return wxFileProperty::StringToValue(variant, text, flags);
        if (variant.GetString() == text) return false;
        variant = text;
        return true;
    }
};

// One Enter in a grid's editor may ask for the same change twice: the commit, then again when a
// dialog the first one showed (a progress bar, the refusal's message) takes the keyboard from the
// editor. A change refused and asked for again, the same value on the same row with nothing
// taken or chosen in between, is refused at once without a word: the file is not read twice and
// the user not told twice. Bind it after the grid's own handlers of PG_CHANGING (it runs first),
// on the window that sends the grid's events (a managed grid's manager).
inline void refuse_repeated_edits(wxWindow& grid) {
    struct Last {
        wxString row;
        wxVariant value;
        bool refused = false;
    };
    auto last = std::make_shared<Last>();
    grid.Bind(wxEVT_PG_CHANGING, [last](wxPropertyGridEvent& e) {
        const wxString row = e.GetProperty() != nullptr ? e.GetProperty()->GetName() : wxString();
        if (last->refused && last->row == row && last->value == e.GetValue()) {
            e.SetValidationFailureBehavior(0);
            e.Veto();
            return;
        }
        last->row = row;
        last->value = e.GetValue();
        last->refused = true;  // until the grid reports the change taken
        e.Skip();
    });
    grid.Bind(wxEVT_PG_CHANGED, [last](wxPropertyGridEvent& e) {
        last->refused = false;
        e.Skip();
    });
    grid.Bind(wxEVT_PG_SELECTED, [last](wxPropertyGridEvent& e) {
        last->refused = false;
        e.Skip();
    });
}
