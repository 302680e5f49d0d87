// "About...": the program's name and version, its description, the notice line and web site (both
// settings), and a box with the notices of the libraries this build uses.
#include <wx/aboutdlg.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/textctrl.h>

#include <sstream>

#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"

namespace {

struct Embedded_Notice {
    const char* headline;
    const char* library;
    const char* copyright_file;
};

// The included file supplies the initialisers, so its entries must keep the member order of
// Embedded_Notice; their order is also the order of the notices in the box.
const Embedded_Notice embedded_notices[] = {
#include "about_notices.inc"
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A file with CRLF line ends would otherwise keep the '\r', and its empty lines would no
        // longer count as blank and end a paragraph.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A field of a paragraph: its first-line value and its continuation lines (one leading blank
// removed, "." standing for an empty line).
struct Field {
    std::string value;
    std::vector<std::string> more;
};

using Paragraph = std::vector<std::pair<std::string, Field>>;

std::vector<Paragraph> paragraphs_of(const std::vector<std::string>& lines) {
    std::vector<Paragraph> result;
    Paragraph current;
    for (const std::string& line : lines) {
        if (blank(line)) {
            if (!current.empty()) result.push_back(std::move(current));
            current.clear();
        } else if (line[0] == ' ' || line[0] == '\t') {
            if (current.empty()) continue;
            // Only one blank goes, so deeper indentation in a licence text is kept.
            std::string text = line.substr(1);
            if (trim(text) == ".") text.clear();
            current.back().second.more.push_back(text);
        } else {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            current.push_back({line.substr(0, colon), Field{trim(line.substr(colon + 1)), {}}});
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

// The first field of that name, matched exactly, or null. The pointer leads into the paragraph,
// which has to outlive its use.
const Field* field_of(const Paragraph& p, const std::string& name) {
    for (const auto& [key, field] : p)
        if (key == name) return &field;
    return nullptr;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// Picks the licence of the paragraph whose Files value is "*" or starts with "* ", that is, the
// one covering the library as a whole. Text that does not begin with "Format:", or has no such
// paragraph, comes back unchanged, so a plain licence file passes straight through.
std::string debian_main_licence(const std::string& copyright_file) {
    const std::vector<std::string> lines = split_lines(copyright_file);
    if (lines.empty() || lines[0].rfind("Format:", 0) != 0) return copyright_file;
    const std::vector<Paragraph> paragraphs = paragraphs_of(lines);
    for (const Paragraph& p : paragraphs) {
        const Field* files = field_of(p, "Files");
        if (files == nullptr || !(files->value == "*" || files->value.rfind("* ", 0) == 0)) continue;
        std::string out;
        if (const Field* copyright = field_of(p, "Copyright")) {
            out += "Copyright: " + copyright->value + "\n";
            for (const std::string& l : copyright->more) out += "           " + trim(l) + "\n";
            out += "\n";
        }
        const Field* licence = field_of(p, "License");
        if (licence == nullptr) return out;
        // The licence text stands right here in the Files paragraph, so no separate one is looked
        // up.
        if (!licence->more.empty()) return out + joined(licence->more);
        // The text stands in a paragraph of its own, one per name of an "or"/"and" expression.
        std::vector<std::string> names;
        std::string rest = licence->value;
        for (;;) {
            size_t cut = std::string::npos, length = 0;
            for (const char* word : {" or ", " and "}) {
                const size_t at = rest.find(word);
                // npos is the largest size_t, so a word that is not found never wins and the
                // earlier of the two does. "MIT or GPL-2 and BSD" is cut into MIT, GPL-2 and BSD.
                if (at < cut) {
                    cut = at;
                    length = std::string(word).size();
                }
            }
            names.push_back(trim(rest.substr(0, cut)));
            if (cut == std::string::npos) break;
            rest = rest.substr(cut + length);
        }
        // A name with an exception ("LGPL-2.1 with OpenCASCADE exception") may have its own paragraph.
        if (names.size() > 1) names.insert(names.begin(), licence->value);
        bool any = false;
        for (const std::string& name : names) {
            for (const Paragraph& q : paragraphs) {
                // Only standalone licence paragraphs count: they begin with License and have no
                // Files field.
                if (q.empty() || q.front().first != "License" || field_of(q, "Files") != nullptr) continue;
                if (q.front().second.value != name || q.front().second.more.empty()) continue;
                if (any) out += "\n";
                out += joined(q.front().second.more);
                any = true;
                break;
            }
            // The full expression had a paragraph of its own, so its parts are not looked up and
            // added as well.
            if (any && name == licence->value) break;
        }
        // With no text found under any of the names, the licence is at least named.
        if (!any) out += "License: " + licence->value + "\n";
        return out;
    }
    return copyright_file;
}

std::vector<Library_Notice> library_notices() {
    std::vector<Library_Notice> notices;
    for (const Embedded_Notice& e : embedded_notices) {
        const std::string file = e.copyright_file;
        // An empty licence marks a library without a text; about_notices_text then shows its
        // headline alone.
        notices.push_back({e.headline, e.library, file.empty() ? std::string() : debian_main_licence(file)});
    }
    return notices;
}

wxString about_notices_text() {
    std::string text;
    for (const Library_Notice& n : library_notices()) {
        if (!text.empty()) text += "\n";
        text += n.headline + "\n";
        if (n.licence.empty()) continue;
        text += n.library + " is used under the following license:\n" + n.licence;
        if (text.back() != '\n') text += "\n";
    }
    // The embedded texts have to be valid UTF-8, as the conversion gives an empty string otherwise
    // and the box would show nothing.
    return wxString::FromUTF8(text.c_str());
}

// The toolkit's about dialog with one more control: the library notices.
class MyAboutDialog : public wxGenericAboutDialog {
protected:
    // Called by the base class while Create builds the dialog. The dialog is the parent of the
    // text control and deletes it.
    void DoAddCustomControls() override {
        auto* text = new wxTextCtrl(this, wxID_ANY, about_notices_text(), wxDefaultPosition, wxSize(300, 100),
                                    wxTE_MULTILINE | wxTE_RICH, wxDefaultValidator, "text");
        AddControl(text);
    }
};

void korGUIMainFrame::on_about(wxCommandEvent&) {
    wxAboutDialogInfo info;
    info.SetName(make_version_text());
    info.SetDescription(wxGetTranslation("Capacitance extractor"));
    const wxString notice = setting_address("KORVEL_ABOUT_NOTICE");
    if (!notice.empty()) info.SetCopyright(notice);
    const wxString site = setting_address("KORVEL_WEB_SITE");
    if (is_openable_address(site)) info.SetWebSite(site);
    // Constructed empty and then created: a base constructor that built the dialog itself would
    // run before the override of DoAddCustomControls takes effect, and the notices box would be
    // left out.
    MyAboutDialog dialog;
    dialog.Create(info, this);
    dialog.ShowModal();
}
