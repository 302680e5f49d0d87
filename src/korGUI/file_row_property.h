// A file row of a property grid that takes a typed path as typed.
#pragma once

#include <wx/filename.h>
#include <wx/propgrid/props.h>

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
