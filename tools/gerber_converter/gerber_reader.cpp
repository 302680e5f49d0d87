// RS-274X reader: apertures (standard, macro, block), draws, arcs, regions, polarity,
// aperture transformations and step-repeat, turned into an ordered list of objects.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "gerber.h"
#include "import/excellon_program.h"
#include "gerber_internal.h"
#include "import/svg_parser.h"
#include "input_file.h"
#include "persistence/input_limits.h"

namespace gerber {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Arithmetic of macro bodies: + - x / and parentheses over numbers and $n variables.
struct Expr {
    // Text and variables are held by reference, so an Expr must not outlive the call that supplies
    // them; eval makes one per expression. The three methods call each other by precedence: sum
    // calls product, product calls primary, and primary calls sum again for a parenthesis. With $1
    // = 0.5, "$1x2+3" gives 1 from product and then 4 from sum.
    const std::string& s;
    size_t pos = 0;
    const std::map<int, double>& vars;
    // Counts open primary calls. Signs and parentheses both recurse, so a long run of "((((" or
    // "----" ends at max_depth instead of exhausting the stack.
    int depth = 0;
    int max_depth;
    // Once false it stays false and the loops in product and sum stop. The returned number then
    // means nothing, so the caller has to test ok before using it.
    bool ok = true;

    double primary() {
        if (++depth > max_depth) {
            ok = false;
            return 0;
        }
        double v = 0;
        // A sign binds to the primary after it, before any product: "-2x3" is (-2) x 3. The sign
        // counts as one level of depth and gives it back on return.
        if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) {
            const bool neg = s[pos] == '-';
            ++pos;
            v = primary();
            --depth;
            return neg ? -v : v;
        }
        if (pos < s.size() && s[pos] == '(') {
            ++pos;
            v = sum();
            if (pos < s.size() && s[pos] == ')') ++pos;
            else ok = false;
        } else if (pos < s.size() && s[pos] == '$') {
            ++pos;
            size_t p = pos;
            while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
            if (p == pos) ok = false;
            else {
                const int n = std::atoi(s.substr(pos, p - pos).c_str());
                auto it = vars.find(n);
                // A variable that was never given a value counts as 0, so an aperture may pass
                // fewer parameters than its macro mentions.
                v = it == vars.end() ? 0.0 : it->second;
            }
            pos = p;
        } else if (!read_decimal(s, pos, v)) {
            ok = false;
        }
        --depth;
        return v;
    }
    double product() {
        double v = primary();
        // Operators of equal rank apply from left to right: "8/2x4" is 4 x 4 = 16. The letter x is
        // the multiplication sign here, in either case.
        while (ok && pos < s.size() && (s[pos] == 'x' || s[pos] == 'X' || s[pos] == '/')) {
            const char op = s[pos++];
            const double r = primary();
            v = op == '/' ? v / r : v * r;  // a division by zero is refused as not finite
        }
        return v;
    }
    double sum() {
        double v = product();
        while (ok && pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            const char op = s[pos++];
            const double r = product();
            v = op == '+' ? v + r : v - r;
        }
        return v;
    }
};

// One entry of the aperture table: the shape a flash copies, the sizes a draw needs and the cost
// charged for each use. For a block aperture items stays empty and block points at the stored
// objects instead.
struct Aperture {
    std::vector<Item> items;   // at the origin, inches
    // The diameter for a circle, the shorter side for a rectangle or obround, and the outer
    // diameter for a polygon, in inches and before any scaling. It stays 0 for macros and blocks.
    double stroke_width = 0;   // width of a draw with this aperture
    bool rect = false;
    double w = 0, h = 0;
    int block = -1;            // index into the aperture blocks, or -1
    std::string label;         // "macro M", "aperture D10", "block D12" in messages
    // Filled when the definition is complete, so that a flash can be charged without walking the
    // shape again. For a block these are the sums over all its objects.
    size_t primitives = 0, points = 0;  // what one flash lays down
    // Running count for the budget message, "aperture D10 flashed 5000 times". Defining the same D
    // code again starts a new entry and so a new count.
    size_t flashes = 0;
    bool profile = false;      // defined under "TA.AperFunction,Profile": draws the board's edge
    bool washer = false;       // defined under "TA.AperFunction,WasherPad": round an unplated hole
};

size_t point_count(const std::vector<Item>& items) {
    size_t n = 0;
    for (const Item& it : items)
        for (const auto& c : it.contours) n += c.size();
    return n;
}

// The finished contents of an aperture block, kept in the block's own coordinates; each flash
// copies the objects and transforms the copies.
struct Block {
    std::vector<Object> objects;
};

// Reads the text once, from start to end, as a state machine. run cuts it into extended commands,
// which go to statement and change settings or define apertures, and words, which go to word and
// then operate. Those draw with the settings in force at that moment, so the order of commands in
// the file decides the result. Lengths are turned into inches as they are read. Objects gather in
// objects_, which an aperture block swaps out while it is open and a step-repeat rewrites when it
// closes.
class Reader {
public:
    // The text is only referenced and must outlive the reader, while name and limits are copied. A
    // reader serves one run, because run moves the results out at the end.
    Reader(const std::string& text, const std::string& name, const Limits& limits)
        : s_(text), name_(name), lim_(limits) {}

    Image run() {
        size_t i = 0;
        int line = 1;
        bool ended = false;
        while (i < s_.size() && !ended) {
            const char c = s_[i];
            if (c == '\n') {
                ++line, ++i;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            if (c == '%') {
                // One pair of percent signs may enclose several statements and several lines; the
                // whole body is handed on at once and split later.
                const size_t end = s_.find('%', i + 1);
                if (end == std::string::npos) fail(name_, line, "unterminated extended command");
                // Errors inside a command are reported at the line where it begins. The line
                // breaks within it are counted separately into the local line, so the next command
                // starts with the right number.
                line_ = line;
                extended(strip(s_.substr(i + 1, end - i - 1)));
                for (size_t k = i; k < end; ++k)
                    if (s_[k] == '\n') ++line;
                i = end + 1;
                continue;
            }
            // A word runs to its '*', not to the end of the line, so one command may be spread
            // over lines and one line may hold many commands.
            const size_t end = s_.find('*', i);
            if (end == std::string::npos) fail(name_, line, "command without terminating '*'");
            line_ = line;
            const std::string raw = s_.substr(i, end - i);
            for (size_t k = i; k < end; ++k)
                if (s_[k] == '\n') ++line;
            i = end + 1;
            const std::string cmd = strip(raw);
            if (cmd.rfind("G04", 0) == 0) {  // comment; X2 attributes may stand in comments
                // strip has already taken out the blanks, so "G04 #@! TA.AperFunction,Profile"
                // arrives as "G04#@!TA.AperFunction,Profile", and cutting 6 characters leaves the
                // plain attribute statement.
                if (cmd.rfind("G04#@!", 0) == 0) aperture_attribute(cmd.substr(6));
                continue;
            }
            // Reading stops here and later text is ignored. The checks after the loop still run,
            // so an end command does not excuse an open region or block.
            if (cmd == "M02" || cmd == "M2" || cmd == "M00" || cmd == "M0") {
                ended = true;
                continue;
            }
            if (cmd == "M01" || cmd == "M1") continue;
            word(cmd);
        }
        if (in_region_) fail(name_, region_line_, "region not closed (G36 without G37)");
        if (!blocks_stack_.empty()) fail(name_, line, "aperture block not closed");
        // A step-repeat still open at the end of the data is expanded here; without this call only
        // its first copy would be in the image.
        close_step_repeat();
        if (!ended && !saw_anything_) fail(name_, line, "no Gerber data");
        // A file of settings and definitions alone (an empty silkscreen or paste layer, an
        // unused copper side) is a valid empty image: its extents reply says it is empty.
        Image img;
        img.objects = std::move(objects_);
        img.warnings = std::move(warnings_);
        img.negative = negative_;
        return img;
    }

private:
    const std::string& s_;
    std::string name_;
    Limits lim_;
    // Keeps a reference to lim_, so lim_ and name_ must be declared before it. A copied Reader
    // would have a budget that still refers to the limits of the original.
    Budget budget_{lim_, name_};
    int line_ = 1;
    bool saw_anything_ = false;
    std::vector<std::string> warnings_;
    bool format_warned_ = false;

    // Applied at the moment a number is read, so a change of unit affects only what follows. Macro
    // bodies are stored as text and take the unit in force when an aperture is defined from them.
    double unit_ = 1.0;  // inches per file unit
    bool units_set_ = false;
    bool omit_trailing_ = false, incremental_ = false;
    // Integer and decimal digits for each axis. These values hold until a format statement
    // replaces them, and the first coordinate read without one gives a warning.
    int x_int_ = 2, x_dec_ = 4, y_int_ = 2, y_dec_ = 4;
    bool fs_set_ = false;
    bool negative_ = false;
    // The aperture function attribute in force where apertures are defined: "Profile" marks
    // the board outline, which no copper is.
    bool profile_attr_ = false;
    // "WasherPad": the pad round an unplated hole (a mounting hole's washer), which makes the
    // hole that sits on it unplated where the drill file says nothing of its plating.
    bool washer_attr_ = false;

    std::map<std::string, std::vector<std::string>> macros_;
    std::map<int, Aperture> apertures_;
    // Only ever appended to, so the index stored in an Aperture stays valid even when its D code
    // is defined again.
    std::vector<Block> blocks_;
    int current_ = -1;

    // The current point in inches. Moves, draws and flashes all end by setting it, and it supplies
    // the axis a word leaves out as well as the start of the next draw.
    double x_ = 0, y_ = 0;
    int interp_ = 1;  // 1 linear, 2 clockwise, 3 counter-clockwise
    bool multi_quadrant_ = true;
    // Starts as a move, so coordinates that come before any operation code only set the position.
    int last_d_ = 2;
    bool dark_ = true;
    Transform ap_tf_;

    bool in_region_ = false;
    int region_line_ = 0;
    // While a region is open this holds at least one contour, possibly empty: G36 adds the first
    // and operate relies on back() being there.
    std::vector<std::vector<Pt>> contours_;

    // Where new objects go, in drawing order. While an aperture block is open it holds that
    // block's objects, and the outer list waits in blocks_stack_.
    std::vector<Object> objects_;
    // The flashes of each aperture inside the open step-repeat block.
    std::map<int, size_t> sr_flashes_;
    struct Open_block {
        int code;
        std::vector<Object> saved;
    };
    std::vector<Open_block> blocks_stack_;
    bool in_sr_ = false;
    long sr_x_ = 1, sr_y_ = 1;
    double sr_i_ = 0, sr_j_ = 0;
    // Index of the first object that belongs to the open step-repeat; everything from there to the
    // end of objects_ is what gets repeated.
    size_t sr_start_ = 0;

    // Removes blanks and line breaks everywhere, not only at the ends, so a command broken across
    // lines becomes one piece and the parsers need not skip spaces.
    static std::string strip(const std::string& t) {
        std::string r;
        r.reserve(t.size());
        for (char c : t)
            if (c != '\n' && c != '\r' && c != '\t' && c != ' ') r.push_back(c);
        return r;
    }

    // Counts what `what` would lay down against the image's budget, before it is made.
    void charge(double primitives, double points, const std::string& what) { budget_.charge(primitives, points, what, line_); }
    void charge(const Shape_cost& cost, const std::string& what) { budget_.charge(cost, what, line_); }

    // `charged`: the flash that made it has been counted already.
    void add_object(Object o, bool charged = false) {
        if (objects_.size() >= lim_.max_objects)
            fail(name_, line_, "the drawing would make " + std::to_string(objects_.size() + 1) + " objects" +
                                   limit_text(lim_, lim_.max_objects));
        if (o.items.size() > lim_.max_items_per_object) fail(name_, line_, "object too complex");
        if (!charged)
            charge(static_cast<double>(o.items.size()), static_cast<double>(point_count(o.items)), "the drawing");
        // Measured at the final position: an aperture that passed this check at the origin can
        // still be refused when it is flashed too far out.
        check_extent(o.items, lim_.max_extent, "the shape", name_, line_);
        objects_.push_back(std::move(o));
    }

    // Replaces the objects since sr_start_ with all their copies. Called when another SR statement
    // arrives and at the end of the data. The count, budget and extent are checked for the whole
    // block first, which is why the copies below go straight into objects_ without add_object.
    void close_step_repeat() {
        if (!in_sr_) return;
        in_sr_ = false;
        // A 1 by 1 repeat leaves its objects where they are. A bare SR statement opens just such a
        // block, which is how a repeat is ended without starting a real one.
        if (sr_x_ == 1 && sr_y_ == 1) return;
        std::vector<Object> block(objects_.begin() + static_cast<long>(sr_start_), objects_.end());
        objects_.resize(sr_start_);
        // Computed in floating point so that large counts cannot overflow. With 100 earlier
        // objects and a block of 20 repeated 3 x 4, the total is 20 x 12 + 100 = 340.
        if (const double n = static_cast<double>(block.size()) * sr_x_ * sr_y_ + static_cast<double>(objects_.size());
            n > static_cast<double>(lim_.max_objects)) {
            char count[32];
            std::snprintf(count, sizeof count, "%.0f", n);
            fail(name_, line_, std::string("step and repeat would make ") + count + " objects" +
                                   limit_text(lim_, lim_.max_objects));
        }
        // The copies beyond the first, counted before any is made; named after the aperture
        // whose flashes weigh most in the block.
        const double copies = static_cast<double>(sr_x_) * static_cast<double>(sr_y_);
        double items = 0, points = 0;
        Bounds extent;
        for (const Object& o : block) {
            items += static_cast<double>(o.items.size());
            points += static_cast<double>(point_count(o.items));
            for (const Item& it : o.items) merge(extent, item_bounds(it));
        }
        const std::string repeat = "step and repeat of " + std::to_string(sr_x_) + " x " + std::to_string(sr_y_) + " copies";
        std::string what = repeat;
        size_t heaviest = 0;
        for (const auto& [code, n] : sr_flashes_) {
            const Aperture& ap = apertures_[code];
            // Weight is flashes times primitives per flash. If D10 with 1 primitive is flashed 50
            // times and macro M with 8 is flashed 10 times, M wins with 80, and for 12 copies the
            // message says "flashed 120 times".
            if (n * ap.primitives <= heaviest) continue;
            heaviest = n * ap.primitives;
            what = ap.label + " flashed " + std::to_string(static_cast<unsigned long long>(static_cast<double>(n) * copies)) +
                   " times";
        }
        // The first copy was charged when its objects were drawn, so 12 copies are charged as 11.
        charge(items * (copies - 1), points * (copies - 1), what);
        if (!extent.empty) {
            // The offsets grow evenly, so the first and last copy bound all the others. A block
            // from 0 to 1 repeated 3 times at a step of 2 has dx = 4 and reaches from 0 to 5; a
            // negative step moves the minimum instead.
            const double dx = (sr_x_ - 1) * sr_i_, dy = (sr_y_ - 1) * sr_j_;
            extent.x_min = std::min(extent.x_min, extent.x_min + dx), extent.x_max = std::max(extent.x_max, extent.x_max + dx);
            extent.y_min = std::min(extent.y_min, extent.y_min + dy), extent.y_max = std::max(extent.y_max, extent.y_max + dy);
            check_extent(extent, lim_.max_extent, repeat, name_, line_);
        }
        // A whole copy is written before the next begins, which keeps dark and clear objects in
        // order inside each copy. X runs fastest: a 2 x 2 repeat is laid at (0,0), (I,0), (0,J),
        // (I,J).
        for (long yi = 0; yi < sr_y_; ++yi)
            for (long xi = 0; xi < sr_x_; ++xi) {
                Transform t;
                t.dx = xi * sr_i_;
                t.dy = yi * sr_j_;
                for (Object o : block) {
                    for (Item& it : o.items) t.apply(it);
                    // The flash position has to move along with the shape, or every copy would
                    // report the place of the first.
                    if (o.flash) t.apply(o.at);
                    objects_.push_back(std::move(o));
                }
            }
    }

    // --- extended commands -------------------------------------------------------------
    void extended(const std::string& body) {
        if (body.empty()) return;
        saw_anything_ = true;
        // A macro is taken as a whole because its own statements are separated by '*' too; the
        // loop below would tear it apart and treat each primitive as a command.
        if (body.rfind("AM", 0) == 0) {
            define_macro(body);
            return;
        }
        size_t start = 0;
        while (start < body.size()) {
            size_t star = body.find('*', start);
            if (star == std::string::npos) star = body.size();
            const std::string st = body.substr(start, star - start);
            start = star + 1;
            if (!st.empty()) statement(st);
        }
    }

    // Dispatches on the first two letters. What it sets stays in force until another statement
    // changes it, and objects already made are not touched.
    void statement(const std::string& st) {
        const std::string code = st.substr(0, 2);
        if (code == "FS") return format_spec(st);
        if (code == "MO") {
            if (st == "MOIN") unit_ = 1.0;
            else if (st == "MOMM") unit_ = 1.0 / 25.4;
            else fail(name_, line_, "unknown unit " + input_excerpt(st));
            units_set_ = true;
            return;
        }
        if (code == "AD") return define_aperture(st);
        if (code == "LP") {
            if (st == "LPD") dark_ = true;
            else if (st == "LPC") dark_ = false;
            else fail(name_, line_, "bad polarity " + input_excerpt(st));
            return;
        }
        if (code == "LM") {
            const std::string m = st.substr(2);
            // Both flags are set each time, so mirroring replaces the former setting rather than
            // adding to it, and LMN turns it off.
            ap_tf_.mirror_x = m == "X" || m == "XY";
            ap_tf_.mirror_y = m == "Y" || m == "XY";
            return;
        }
        if (code == "LR" || code == "LS") {
            size_t p = 2;
            double v = 0;
            if (!read_decimal(st, p, v)) fail(name_, line_, "bad number in " + code);
            if (code == "LR") ap_tf_.rotation = v;
            else ap_tf_.scale = v;
            return;
        }
        if (code == "SR") {
            // Repeats do not nest: a new SR first expands the one before it, using the old counts
            // and steps, before these are overwritten below.
            close_step_repeat();
            long xr = 1, yr = 1;
            double ii = 0, jj = 0;
            size_t p = 2;
            // Reads pairs of a letter and a number in any order, as in "SRX3Y2I5.0J4.0". Missing
            // counts stay 1 and missing steps 0; the steps are lengths, so under millimetres I5.0
            // becomes about 0.197 inch.
            while (p < st.size()) {
                const char k = st[p++];
                double v = 0;
                if (!read_decimal(st, p, v)) fail(name_, line_, "bad step and repeat");
                if (k == 'X') xr = static_cast<long>(v);
                else if (k == 'Y') yr = static_cast<long>(v);
                else if (k == 'I') ii = v * unit_;
                else if (k == 'J') jj = v * unit_;
                else fail(name_, line_, "bad step and repeat");
            }
            if (xr < 1 || yr < 1) fail(name_, line_, "bad step and repeat count");
            if (static_cast<double>(xr) * yr > static_cast<double>(lim_.max_step_repeat))
                fail(name_, line_, "step and repeat count beyond limit");
            in_sr_ = true;
            sr_x_ = xr, sr_y_ = yr, sr_i_ = ii, sr_j_ = jj;
            // Must be taken after close_step_repeat, which changes the length of objects_.
            sr_start_ = objects_.size();
            sr_flashes_.clear();
            return;
        }
        if (code == "AB") {
            if (st == "AB") {
                if (blocks_stack_.empty()) fail(name_, line_, "AB close without open block");
                Open_block ob = std::move(blocks_stack_.back());
                blocks_stack_.pop_back();
                Aperture ap;
                // The index the block will have once it is appended three lines further down, so
                // nothing may be added to blocks_ in between.
                ap.block = static_cast<int>(blocks_.size());
                ap.label = "block D" + std::to_string(ob.code);
                for (const Object& o : objects_) ap.primitives += o.items.size(), ap.points += point_count(o.items);
                // The inner objects move into the block before the outer list is put back; in the
                // other order they would be overwritten.
                blocks_.push_back(Block{std::move(objects_)});
                objects_ = std::move(ob.saved);
                apertures_[ob.code] = std::move(ap);
                return;
            }
            if (st.size() < 4 || st[2] != 'D') fail(name_, line_, "bad aperture block");
            if (static_cast<int>(blocks_stack_.size()) >= lim_.max_nesting) fail(name_, line_, "aperture blocks nested too deep");
            // The outer list is parked together with the D number, which in "ABD12" starts at
            // character 3. Everything drawn from here on collects in the emptied objects_ until
            // the matching AB, and blocks opened inside it stack up in the same way.
            blocks_stack_.push_back({std::atoi(st.c_str() + 3), std::move(objects_)});
            objects_.clear();
            return;
        }
        // Attributes, image and layer settings of no effect on the drawing, and deprecated
        // parameters that are tolerated without being applied.
        if (code == "IP") {
            // An old negative image (plane layers): what the file draws is clear on metal.
            if (st == "IPNEG") negative_ = true;
            else if (st == "IPPOS") negative_ = false;
            else fail(name_, line_, "bad image polarity " + input_excerpt(st));
            return;
        }
        if (code == "TA" || code == "TD") return aperture_attribute(st);
        // Listed one by one so that a code outside the list is reported as an error instead of
        // silently changing nothing.
        static const char* ignored[] = {"TF", "TO", "IN", "LN", "IC", "AS", "IR", "MI", "OF", "SF", "IJ", "IO", "PF", "KO"};
        for (const char* ig : ignored)
            if (code == ig) return;
        fail(name_, line_, "unknown extended command " + input_excerpt(code));
    }

    void aperture_attribute(const std::string& st) {
        if (st.rfind("TA.AperFunction,", 0) == 0) {
            // 16 is the length of "TA.AperFunction,". Only the start of the value is compared, so
            // further fields after it do no harm. Any other function clears both flags, and
            // attributes of other names leave them alone.
            profile_attr_ = st.compare(16, 7, "Profile") == 0;
            washer_attr_ = st.compare(16, 9, "WasherPad") == 0;
        } else if (st == "TD" || st == "TD.AperFunction") {
            profile_attr_ = washer_attr_ = false;
        }
    }

    void format_spec(const std::string& st) {
        size_t p = 2;
        omit_trailing_ = false;
        incremental_ = false;
        // The scan ends at X because what follows belongs to the digits. In "FSLAX24Y24" it sees L
        // and A only.
        while (p < st.size() && st[p] != 'X') {
            if (st[p] == 'T') omit_trailing_ = true;
            else if (st[p] == 'I') incremental_ = true;
            ++p;
        }
        // Takes exactly one digit for each part: "X24" means 2 integer and 4 decimal digits. Each
        // is therefore at most 9, which bounds the padding in coordinate to 18 digits.
        auto digits = [&](char axis, int& in, int& dec) {
            const size_t q = st.find(axis, 2);
            if (q == std::string::npos || q + 2 >= st.size() + 0 || !std::isdigit((unsigned char)st[q + 1]) ||
                !std::isdigit((unsigned char)st[q + 2]))
                fail(name_, line_, "bad coordinate format (FS)");
            in = st[q + 1] - '0';
            dec = st[q + 2] - '0';
        };
        digits('X', x_int_, x_dec_);
        digits('Y', y_int_, y_dec_);
        fs_set_ = true;
    }

    // Splits "0.06X0.03" into 0.06 and 0.03. The values stay in file units because some are not
    // lengths, such as a vertex count or a rotation; the caller scales those that are.
    std::vector<double> params(const std::string& t, size_t p) {
        std::vector<double> v;
        while (p < t.size()) {
            double d = 0;
            if (!read_decimal(t, p, d)) fail(name_, line_, "bad aperture parameter");
            v.push_back(d);
            if (p < t.size()) {
                if (t[p] != 'X') fail(name_, line_, "bad aperture parameter");
                ++p;
            }
        }
        return v;
    }

    // `first` is the index of the first number after those the shape itself uses. Two numbers
    // there make a rectangular hole, one a round hole, none no hole. "C,0.06X0.03" has first = 1
    // and gets a hole of radius 0.015 file units.
    void add_hole(Aperture& ap, const std::vector<double>& v, size_t first) {
        if (v.size() > first + 1) ap.items.push_back(polygon(rect_points(0, 0, v[first] * unit_, v[first + 1] * unit_), false));
        else if (v.size() > first) ap.items.push_back(disc(0, 0, v[first] * unit_ / 2, false));
    }

    void define_aperture(const std::string& st) {
        if (st.size() < 4 || st[2] != 'D') fail(name_, line_, "bad aperture definition");
        size_t p = 3;
        while (p < st.size() && std::isdigit((unsigned char)st[p])) ++p;
        const int code = std::atoi(st.substr(3, p - 3).c_str());
        if (p == 3) fail(name_, line_, "bad aperture number");
        const size_t comma = st.find(',', p);
        // The type is whatever stands between the D number and the comma: "ADD10C,0.06" gives C
        // and "ADD11THERM,1" gives THERM. The single letters C, R, O and P are tested first, so a
        // macro of such a name cannot be reached.
        const std::string type = st.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        const std::vector<double> v = comma == std::string::npos ? std::vector<double>{} : params(st, comma + 1);
        Aperture ap;
        if (type == "C") {
            if (v.empty() || v[0] < 0) fail(name_, line_, "bad circle aperture");
            ap.items.push_back(disc(0, 0, v[0] * unit_ / 2, true));
            ap.stroke_width = v[0] * unit_;
            add_hole(ap, v, 1);
        } else if (type == "R" || type == "O") {
            if (v.size() < 2 || v[0] < 0 || v[1] < 0) fail(name_, line_, "bad rectangle aperture");
            const double w = v[0] * unit_, h = v[1] * unit_;
            if (type == "R") {
                ap.items.push_back(polygon(rect_points(0, 0, w, h), true));
                ap.rect = true;
                ap.w = w, ap.h = h;
            } else if (w > h) {
                ap.items.push_back(polygon(rect_points(0, 0, w - h, h), true));
                ap.items.push_back(disc(-(w - h) / 2, 0, h / 2, true));
                ap.items.push_back(disc((w - h) / 2, 0, h / 2, true));
            } else {
                ap.items.push_back(polygon(rect_points(0, 0, w, h - w), true));
                ap.items.push_back(disc(0, -(h - w) / 2, w / 2, true));
                ap.items.push_back(disc(0, (h - w) / 2, w / 2, true));
            }
            ap.stroke_width = std::min(w, h);
            add_hole(ap, v, 2);
        } else if (type == "P") {
            if (v.size() < 2 || v[1] < 3 || v[1] > 12) fail(name_, line_, "bad polygon aperture");
            const double r = v[0] * unit_ / 2, rot = v.size() > 2 ? v[2] : 0.0;
            const int n = static_cast<int>(v[1]);
            std::vector<Pt> pts;
            for (int k = 0; k < n; ++k) {
                // The first vertex lies at the rotation angle, measured from the positive x axis,
                // and the others follow counter-clockwise: 4 vertices with rotation 45 stand at
                // 45, 135, 225 and 315 degrees.
                const double a = (rot + 360.0 * k / n) * kPi / 180.0;
                pts.push_back({r * std::cos(a), r * std::sin(a)});
            }
            ap.items.push_back(polygon(std::move(pts), true));
            ap.stroke_width = 2 * r;
            add_hole(ap, v, 3);
        } else {
            // The macro must be defined already and is expanded now, so a later macro of the same
            // name does not alter this aperture.
            auto m = macros_.find(type);
            if (m == macros_.end()) fail(name_, line_, "undefined macro " + input_excerpt(type));
            std::map<int, double> vars;
            // Macro variables count from 1: the first parameter becomes $1.
            for (size_t k = 0; k < v.size(); ++k) vars[static_cast<int>(k) + 1] = v[k];
            expand_macro(m->second, vars, ap);
            ap.label = "macro " + input_excerpt(type);
        }
        const std::string d_code = "D" + std::to_string(code);
        ap.label = ap.label.empty() ? "aperture " + d_code : ap.label;
        ap.primitives = ap.items.size();
        ap.points = point_count(ap.items);
        ap.profile = profile_attr_;
        ap.washer = washer_attr_;
        // A pad as large as no board (a variable of 1e95, a circle of a billion inches) is
        // refused where it is defined.
        check_extent(ap.items, lim_.max_extent, ap.label == "aperture " + d_code ? ap.label : ap.label + " as " + d_code,
                     name_, line_);
        // Replaces any earlier aperture of this number as a whole. Objects already flashed keep
        // their look, since they hold copies of its items.
        apertures_[code] = std::move(ap);
    }

    void define_macro(const std::string& body) {
        std::vector<std::string> parts;
        size_t start = 0;
        // The comparison with <= lets the loop take the text after the last '*', even when empty,
        // so parts has at least one entry and parts[0] exists. Empty pieces are dropped below,
        // which lets expand_macro look at st[0].
        while (start <= body.size()) {
            size_t star = body.find('*', start);
            if (star == std::string::npos) star = body.size();
            parts.push_back(body.substr(start, star - start));
            start = star + 1;
        }
        const std::string name = parts[0].substr(2);
        if (name.empty()) fail(name_, line_, "macro without name");
        parts.erase(parts.begin());
        std::vector<std::string> stmts;
        for (auto& p : parts)
            if (!p.empty()) stmts.push_back(p);
        // Stored as unread text, because the expressions depend on the parameters of each
        // aperture. A mistake in the body therefore shows up at the aperture definition that uses
        // it.
        macros_[name] = std::move(stmts);
    }

    double eval(const std::string& t, const std::map<int, double>& vars) {
        Expr e{t, 0, vars, 0, lim_.max_nesting};
        const double v = e.sum();
        // The expression must use up its whole text: "1+2)" parses as 3 but leaves the parenthesis
        // and is refused. An empty parameter fails as well, since no number is found.
        if (!e.ok || e.pos != t.size()) fail(name_, line_, "bad macro expression '" + input_excerpt(t) + "'");
        // Drawn as nothing, a size of 1/0 would silently lose the pad.
        if (!std::isfinite(v)) fail(name_, line_, "macro expression '" + input_excerpt(t) + "' is not finite");
        return v;
    }

    // The variables are passed by value, so assignments inside the body last for this one
    // expansion. Statements run in order, and a primitive sees the values assigned above it.
    void expand_macro(const std::vector<std::string>& stmts, std::map<int, double> vars, Aperture& ap) {
        for (const std::string& st : stmts) {
            if (st[0] == '0') continue;  // comment primitive
            if (st[0] == '$') {
                const size_t eq = st.find('=');
                if (eq == std::string::npos) fail(name_, line_, "bad macro variable");
                vars[std::atoi(st.c_str() + 1)] = eval(st.substr(eq + 1), vars);
                continue;
            }
            std::vector<double> a;
            size_t start = 0;
            // Goes one step past the last comma so that the final field is evaluated too;
            // "1,1,$1,0,0" yields five values.
            while (start <= st.size()) {
                size_t comma = st.find(',', start);
                if (comma == std::string::npos) comma = st.size();
                a.push_back(eval(st.substr(start, comma - start), vars));
                start = comma + 1;
            }
            primitive(a, ap);
        }
    }

    // Adds the items of one primitive to the aperture. a[0] is the code and, except for 6 and 7,
    // a[1] tells whether the shape is solid or cleared.
    void primitive(const std::vector<double>& a, Aperture& ap) {
        const int code = static_cast<int>(a[0]);
        // The count includes the code itself, so need(5) makes a[4] the last index that may be
        // read without a further test.
        auto need = [&](size_t n) {
            if (a.size() < n) fail(name_, line_, "macro primitive " + std::to_string(code) + " lacks parameters");
        };
        const double u = unit_;
        // Turns about the origin of the macro, not the centre of the shape, so the shape must
        // already stand in its place: a disc at (1, 0) rotated by 90 degrees ends at (0, 1).
        auto rotated = [&](Item it, double rot) {
            Transform t;
            t.rotation = rot;
            t.apply(it);
            ap.items.push_back(std::move(it));
        };
        switch (code) {
        case 1: {
            need(5);
            rotated(disc(a[3] * u, a[4] * u, a[2] * u / 2, a[1] != 0), a.size() > 5 ? a[5] : 0.0);
            break;
        }
        case 2:
        case 20: {
            need(8);
            const Pt s{a[3] * u, a[4] * u}, e{a[5] * u, a[6] * u};
            const double w = a[2] * u, dx = e.x - s.x, dy = e.y - s.y, len = std::hypot(dx, dy);
            // A line without length has no direction; leaving here avoids the division by zero in
            // the next step.
            if (len == 0) break;
            // Half the width along the normal of the line. From (0, 0) to (0.1, 0) with width 0.02
            // the normal is (0, 0.01), and the corners lie at y = 0.01 and -0.01. The ends are cut
            // square at the two points.
            const double nx = -dy / len * w / 2, ny = dx / len * w / 2;
            rotated(polygon({{s.x + nx, s.y + ny}, {e.x + nx, e.y + ny}, {e.x - nx, e.y - ny}, {s.x - nx, s.y - ny}}, a[1] != 0),
                    a[7]);
            break;
        }
        case 21: {
            need(6);
            rotated(polygon(rect_points(a[4] * u, a[5] * u, a[2] * u, a[3] * u), a[1] != 0), a.size() > 6 ? a[6] : 0.0);
            break;
        }
        case 22: {
            need(6);
            const double w = a[2] * u, h = a[3] * u;
            // The position given is the lower left corner, while rect_points wants the centre:
            // 0.04 x 0.02 at (0.1, 0.1) is centred on (0.12, 0.11).
            rotated(polygon(rect_points(a[4] * u + w / 2, a[5] * u + h / 2, w, h), a[1] != 0), a.size() > 6 ? a[6] : 0.0);
            break;
        }
        case 4: {
            need(3);
            const long n = static_cast<long>(a[2]);
            if (n < 1 || n > 100000) fail(name_, line_, "bad outline primitive");
            // n counts the edges, and n + 1 points follow because the start is repeated at the
            // end. With n = 4 that is 3 + 10 + 1 = 14 values, the rotation being a[13]. The range
            // check on n comes first and keeps this sum small.
            need(static_cast<size_t>(3 + 2 * (n + 1) + 1));
            std::vector<Pt> pts;
            for (long k = 0; k <= n; ++k) pts.push_back({a[3 + 2 * k] * u, a[4 + 2 * k] * u});
            rotated(polygon(std::move(pts), a[1] != 0), a[static_cast<size_t>(3 + 2 * (n + 1))]);
            break;
        }
        case 5: {
            need(6);
            const int n = static_cast<int>(a[2]);
            if (n < 3 || n > 12) fail(name_, line_, "bad polygon primitive");
            std::vector<Pt> pts;
            for (int k = 0; k < n; ++k) {
                const double ang = 2 * kPi * k / n;
                pts.push_back({a[3] * u + a[5] * u / 2 * std::cos(ang), a[4] * u + a[5] * u / 2 * std::sin(ang)});
            }
            rotated(polygon(std::move(pts), a[1] != 0), a.size() > 6 ? a[6] : 0.0);
            break;
        }
        case 6: {
            need(10);
            const double cx = a[1] * u, cy = a[2] * u, thick = a[4] * u, gap = a[5] * u;
            double d = a[3] * u;
            const int rings = static_cast<int>(a[6]);
            // d is the outer diameter of the ring in hand and shrinks by twice thickness plus gap.
            // From 1.0 with thickness 0.1 and gap 0.05 the rings have diameters 1.0, 0.7, 0.4 and
            // 0.1, if the ring count allows four. The fixed cap ends the loop when d does not
            // shrink.
            for (int k = 0; k < rings && k < 1000 && d > 0; ++k) {
                // A primitive of a few bytes draws up to a thousand rings: each is charged
                // before it is made, as the aperture's definition holds it.
                charge(1, arc_segments(d / 2, 2 * kPi) + (d / 2 - thick > 0 ? arc_segments(d / 2 - thick, 2 * kPi) : 0),
                       "the moire primitive");
                Item ring;
                ring.contours.push_back(circle_points(cx, cy, d / 2, 0));
                // The inner circle is a second contour of the same item and leaves the middle
                // open. When the radius is no larger than the thickness there is none, and the
                // ring becomes a full disc.
                if (d / 2 - thick > 0) ring.contours.push_back(circle_points(cx, cy, d / 2 - thick, 0));
                rotated(std::move(ring), a[9]);
                d -= 2 * (thick + gap);
            }
            // The crosshair: two bars of length a[8] and thickness a[7], one lying and one
            // standing, crossing at the centre.
            rotated(polygon(rect_points(cx, cy, a[8] * u, a[7] * u), true), a[9]);
            rotated(polygon(rect_points(cx, cy, a[7] * u, a[8] * u), true), a[9]);
            break;
        }
        case 7: {
            need(7);
            const double cx = a[1] * u, cy = a[2] * u, ro = a[3] * u / 2, ri = a[4] * u / 2, g = a[5] * u / 2;
            // g is half the gap. When it reaches the outer radius the gaps cover the whole ring
            // and nothing is left; going on would also take the root of a negative number.
            if (ro <= g) break;
            for (int q = 0; q < 4; ++q) {
                // The angle at which the outer circle meets the edge of the gap. With ro = 0.5 and
                // g = 0.3 the point is (0.4, 0.3), so the arc runs from about 36.9 to 53.1
                // degrees.
                const double b0o = std::atan2(g, std::sqrt(ro * ro - g * g)), b1o = kPi / 2 - b0o;
                const double b0i = ri > g * std::sqrt(2.0) ? std::atan2(g, std::sqrt(ri * ri - g * g)) : 0.0;
                charge(1, arc_segments(ro, b1o - b0o) + 1.0 + (ri > g * std::sqrt(2.0) ? arc_segments(ri, kPi / 2 - 2 * b0i) + 1.0 : 1.0),
                       "the thermal primitive");
                std::vector<Pt> pts = arc_points({0, 0}, ro, b0o, b1o - b0o);
                // The edges of two gaps meet at (g, g), at distance g times root 2. With g = 0.1
                // that is about 0.141: an inner radius of 0.2 reaches beyond it and needs an arc,
                // while one of 0.12 lies inside the gaps and the corner itself closes the shape.
                if (ri > g * std::sqrt(2.0)) {
                    const double b0i = std::atan2(g, std::sqrt(ri * ri - g * g)), b1i = kPi / 2 - b0i;
                    std::vector<Pt> in = arc_points({0, 0}, ri, b0i, b1i - b0i);
                    // Appended backwards so that the contour goes out along the outer arc and back
                    // along the inner one; in forward order its sides would cross.
                    pts.insert(pts.end(), in.rbegin(), in.rend());
                } else {
                    pts.push_back({g, g});
                }
                Item it = polygon(std::move(pts), true);
                Transform t;
                // Each quarter is built in the first quadrant round the origin, turned by 0, 90,
                // 180 or 270 degrees and only then moved to the centre. The rotation of the
                // primitive follows separately, about the origin of the macro.
                t.rotation = 90.0 * q;
                t.dx = cx, t.dy = cy;
                t.apply(it);
                rotated(std::move(it), a[6]);
            }
            break;
        }
        default:
            fail(name_, line_, "unknown macro primitive " + std::to_string(code));
        }
    }

    // --- word commands ------------------------------------------------------------------
    double coordinate(const std::string& digits, bool is_x) {
        // Checked at the first coordinate only, so a file gets each of these warnings at most
        // once.
        if (!format_warned_ && (!fs_set_ || !units_set_)) {
            format_warned_ = true;
            if (!fs_set_)
                warnings_.push_back(name_ + ":" + std::to_string(line_) +
                                    ": warning: no format statement (%FS...%) before the first coordinate; read as "
                                    "2 integer and 4 decimal digits, leading zeros omitted, absolute");
            if (!units_set_)
                warnings_.push_back(name_ + ":" + std::to_string(line_) +
                                    ": warning: no unit statement (%MO...%) before the first coordinate; read as inches");
        }
        // A number with a decimal point is taken as written, in file units; the digit format does
        // not apply to it.
        if (digits.find('.') != std::string::npos) {
            size_t p = 0;
            double v = 0;
            if (!read_decimal(digits, p, v) || p != digits.size()) fail(name_, line_, "bad coordinate " + input_excerpt(digits));
            return v * unit_;
        }
        std::string d = digits;
        bool neg = false;
        if (!d.empty() && (d[0] == '-' || d[0] == '+')) {
            neg = d[0] == '-';
            d.erase(0, 1);
        }
        // Up to 18 digits fit a 64-bit integer, so the conversion below cannot overflow.
        if (d.empty() || d.size() > 18) fail(name_, line_, "bad coordinate " + input_excerpt(digits));
        for (char c : d)
            if (!std::isdigit((unsigned char)c)) fail(name_, line_, "bad coordinate " + input_excerpt(digits));
        const int in = is_x ? x_int_ : y_int_, dec = is_x ? x_dec_ : y_dec_;
        // With trailing zeros omitted the digits count from the left, so they are filled up first:
        // in 2.4 format "015" becomes "015000", which is 1.5. With leading zeros omitted, "15000"
        // gives the same 1.5 without padding.
        if (omit_trailing_)
            while (static_cast<int>(d.size()) < in + dec) d.push_back('0');
        double v = static_cast<double>(std::stoll(d));
        for (int k = 0; k < dec; ++k) v /= 10.0;
        return (neg ? -v : v) * unit_;
    }

    void word(const std::string& cmd) {
        if (cmd.empty()) return;
        saw_anything_ = true;
        size_t p = 0;
        bool have_x = false, have_y = false, have_i = false, have_j = false;
        // An axis that is not mentioned keeps its current value, so "X100D01" draws along x. The
        // centre offsets are not remembered and start from 0 in every word.
        double nx = x_, ny = y_, ii = 0, jj = 0;
        int d = -1;
        // Settings take effect as they are met, but the operation waits until the whole word is
        // read, so D01 may stand before or after its coordinates.
        while (p < cmd.size()) {
            const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd[p++])));
            size_t q = p;
            if (q < cmd.size() && (cmd[q] == '-' || cmd[q] == '+')) ++q;
            while (q < cmd.size() && (std::isdigit((unsigned char)cmd[q]) || cmd[q] == '.')) ++q;
            const std::string num = cmd.substr(p, q - p);
            p = q;
            if (num.empty()) fail(name_, line_, "unknown command '" + input_excerpt(cmd) + "'");
            if (k == 'G') {
                const int g = std::atoi(num.c_str());
                switch (g) {
                case 1: interp_ = 1; break;
                case 2: interp_ = 2; break;
                case 3: interp_ = 3; break;
                case 36:
                    if (in_region_) fail(name_, line_, "G36 inside a region");
                    in_region_ = true;
                    region_line_ = line_;
                    contours_.clear();
                    // Gives operate an empty contour to fill, so the region may begin with a draw
                    // as well as with a move.
                    contours_.emplace_back();
                    break;
                case 37: close_region(); break;
                case 74: multi_quadrant_ = false; break;
                case 75: multi_quadrant_ = true; break;
                case 70: unit_ = 1.0; break;
                case 71: unit_ = 1.0 / 25.4; break;
                case 90: incremental_ = false; break;
                case 91: incremental_ = true; break;
                case 54: case 55: break;
                default: fail(name_, line_, "unknown G code G" + input_excerpt(num));
                }
            } else if (k == 'D') {
                d = std::atoi(num.c_str());
                if (d >= 10) {
                    // Selecting demands that the aperture exists, so current_ is either -1 or a
                    // number found in apertures_.
                    if (!apertures_.count(d)) fail(name_, line_, "undefined aperture D" + input_excerpt(num));
                    current_ = d;
                    // Selecting an aperture is not an operation; with d reset, coordinates in the
                    // same word still use the last operation code.
                    d = -1;
                } else if (d < 1 || d > 3) {
                    fail(name_, line_, "bad operation D" + input_excerpt(num));
                }
            } else if (k == 'X' || k == 'Y') {
                const double v = coordinate(num, k == 'X');
                if (k == 'X') nx = incremental_ ? x_ + v : v, have_x = true;
                else ny = incremental_ ? y_ + v : v, have_y = true;
            } else if (k == 'I' || k == 'J') {
                const double v = coordinate(num, k == 'I');
                if (k == 'I') ii = v, have_i = true;
                else jj = v, have_j = true;
            } else if (k == 'N' || k == 'M') {
                // sequence numbers and stray machine codes of old files
            } else {
                fail(name_, line_, "unknown command '" + input_excerpt(cmd) + "'");
            }
        }
        if (d < 0 && (have_x || have_y)) d = last_d_;  // deprecated modal operation
        // A word of settings alone, such as G01 or an aperture selection, ends here and leaves the
        // current point as it was.
        if (d < 0) return;
        last_d_ = d;
        (void)have_i, (void)have_j;
        operate(d, {nx, ny}, ii, jj);
    }

    void close_region() {
        if (!in_region_) fail(name_, line_, "G37 without G36");
        in_region_ = false;
        // Each contour (a D02 starts the next) is a region of its own: a contour inside another
        // adds nothing rather than cutting a hole. A hole is drawn by one contour going in and
        // out (the cut-in), which the even-odd filling of that one contour keeps.
        Object o;
        o.dark = dark_;
        for (auto& c : contours_)
            if (c.size() >= 3) o.items.push_back(polygon(std::move(c), true));
        contours_.clear();
        if (o.items.empty()) return;
        // Its points were charged as they joined the contours.
        charge(static_cast<double>(o.items.size()), 0, "the region");
        add_object(std::move(o), true);
    }

    Aperture& aperture() {
        // Without this test the lookup below would create an empty aperture numbered -1.
        if (current_ < 0) fail(name_, line_, "draw or flash before any aperture is selected");
        return apertures_[current_];
    }

    // Arc from the current point to `to`: centre, radius, start angle and signed sweep.
    bool arc(Pt to, double ii, double jj, Pt& c, double& r, double& a0, double& sweep) {
        const Pt from{x_, y_};
        const bool ccw = interp_ == 3;
        // Angle travelled from start to end round a given centre in the drawing direction, brought
        // into the range from 0 to just under a full turn.
        auto sweep_of = [&](Pt cc) {
            const double s0 = std::atan2(from.y - cc.y, from.x - cc.x), s1 = std::atan2(to.y - cc.y, to.x - cc.x);
            double sw = ccw ? s1 - s0 : s0 - s1;
            while (sw < 0) sw += 2 * kPi;
            while (sw >= 2 * kPi) sw -= 2 * kPi;
            return std::make_pair(s0, sw);
        };
        if (multi_quadrant_) {
            // The offsets are signed here and give the centre directly.
            c = {from.x + ii, from.y + jj};
            auto [s0, sw] = sweep_of(c);
            // Equal start and end mean a full circle in this mode; the angle computed above would
            // be about 0 and the circle would vanish.
            if (std::hypot(from.x - to.x, from.y - to.y) < 1e-9) sw = 2 * kPi;
            a0 = s0;
            sweep = ccw ? sw : -sw;
        } else {
            // In single-quadrant mode the offsets carry no sign, so all four centres are tried.
            // Those needing more than a quarter turn are dropped, and the one whose start and end
            // radii agree best is kept. Counter-clockwise from (1, 0) to (0, 1) with I = 1, centre
            // (0, 0) gives 90 degrees, while (2, 0) would need about 333 and is dropped.
            double best = 1e300;
            bool found = false;
            for (int sx = -1; sx <= 1; sx += 2)
                for (int sy = -1; sy <= 1; sy += 2) {
                    const Pt cc{from.x + sx * std::fabs(ii), from.y + sy * std::fabs(jj)};
                    auto [s0, sw] = sweep_of(cc);
                    if (sw > kPi / 2 + 1e-6) continue;
                    const double err = std::fabs(std::hypot(from.x - cc.x, from.y - cc.y) - std::hypot(to.x - cc.x, to.y - cc.y));
                    if (err < best) {
                        best = err, found = true;
                        c = cc, a0 = s0, sweep = ccw ? sw : -sw;
                    }
                }
            if (!found) return false;
        }
        r = std::hypot(from.x - c.x, from.y - c.y);
        // Start and end must lie on one circle up to the rounding of the file's coordinates;
        // beyond that the arc cannot reach its end point, which would silently be lost.
        const double r_end = std::hypot(to.x - c.x, to.y - c.y);
        const double resolution = std::pow(10.0, -std::max(x_dec_, y_dec_)) * unit_;
        // The largest of ten steps of the file's resolution, a thousandth of the radius and a tiny
        // floor. With 4 decimals in inches that is 0.001 inch for small arcs and 0.005 inch at a
        // radius of 5.
        const double tol = std::max({10 * resolution, 1e-3 * std::max(r, r_end), 1e-7});
        if (std::fabs(r - r_end) > tol) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "arc start and end radii differ: %.6g and %.6g inch", r, r_end);
            fail(name_, line_, buf);
        }
        return true;
    }

    // Carries out one operation from the current point to `to`. Inside a region draws add outline
    // points and moves start new contours; outside, draws and flashes become objects. Either way
    // the current point ends at `to`.
    void operate(int d, Pt to, double ii, double jj) {
        if (in_region_) {
            if (d == 2) {
                // Moves in a row only shift the start; a new contour is begun only when the last
                // one has points.
                if (!contours_.back().empty()) contours_.emplace_back();
            } else if (d == 1) {
                auto& c = contours_.back();
                // The first draw of a contour also has to record where it starts, since the move
                // before it stored no point.
                if (c.empty()) {
                    charge(0, 1, "the region");
                    c.push_back({x_, y_});
                }
                if (interp_ == 1) {
                    charge(0, 1, "the region");
                    c.push_back(to);
                } else {
                    Pt cc;
                    double r, a0, sw;
                    if (!arc(to, ii, jj, cc, r, a0, sw)) fail(name_, line_, "arc has no centre");
                    charge(0, arc_segments(r, sw), "the region");
                    std::vector<Pt> pts = arc_points(cc, r, a0, sw);
                    pts.back() = to;  // the next segment starts exactly where this one ends
                    // The first arc point is left out because it is already the last point of the
                    // contour.
                    c.insert(c.end(), pts.begin() + 1, pts.end());
                }
                if (c.size() > 10'000'000) fail(name_, line_, "region too complex");
            } else {
                fail(name_, line_, "flash inside a region");
            }
            x_ = to.x, y_ = to.y;
            return;
        }
        if (d == 2) {
            x_ = to.x, y_ = to.y;
            return;
        }
        // Looked up only now, so regions and plain moves work before any aperture is selected. It
        // is a reference because a flash counts itself in the table entry.
        Aperture& ap = aperture();
        if (d == 3) {
            ++ap.flashes;
            if (in_sr_) ++sr_flashes_[current_];
            // The full price of the flash is paid before its shape is copied, which is why flash
            // passes `charged` as true for everything it adds.
            charge(static_cast<double>(ap.primitives), static_cast<double>(ap.points),
                   ap.label + " flashed " + std::to_string(ap.flashes) + " times");
            flash(ap, to);
        } else {
            Object o;
            o.dark = dark_;
            o.conductor = !ap.profile;
            bool charged = false;
            const double w = ap.stroke_width * ap_tf_.scale;
            if (interp_ == 1) {
                // Only an unrotated rectangle is swept as a rectangle. Any other aperture, or a
                // rotated rectangle, draws a round-ended stroke of width w.
                if (ap.rect && ap_tf_.rotation == 0.0) add_rect_stroke(o.items, {x_, y_}, to, ap.w * ap_tf_.scale, ap.h * ap_tf_.scale);
                else add_capsule(o.items, {x_, y_}, to, w);
            } else {
                Pt cc;
                double r, a0, sw;
                if (!arc(to, ii, jj, cc, r, a0, sw)) fail(name_, line_, "arc has no centre");
                // The number of pieces in an arc depends on radius, sweep and width, so it is
                // estimated and charged before the stroke is built; add_object must then not
                // charge it again.
                charge(arc_stroke_cost(r, sw, w), "the drawing");
                add_arc_stroke(o.items, cc, r, a0, sw, w);
                charged = true;
            }
            add_object(std::move(o), charged);
        }
        x_ = to.x, y_ = to.y;
    }

    void flash(const Aperture& ap, Pt at) {
        // The scale, mirroring and rotation in force are combined with the flash position, so the
        // aperture is shaped about its own origin and then moved into place.
        Transform t = ap_tf_;
        t.dx = at.x, t.dy = at.y;
        if (ap.block >= 0) {
            for (const Object& src : blocks_[static_cast<size_t>(ap.block)].objects) {
                Object o = src;
                // Clear polarity turns the block inside out: its dark objects become clear and its
                // clear ones dark. With dark polarity they stay as they were drawn.
                if (!dark_) o.dark = !o.dark;
                // An object counts as conductor only if neither it nor the block aperture was
                // marked as board outline.
                o.conductor = o.conductor && !ap.profile;
                for (Item& it : o.items) t.apply(it);
                add_object(std::move(o), true);
            }
            return;
        }
        Object o;
        o.dark = dark_;
        o.conductor = !ap.profile;
        o.items = ap.items;
        for (Item& it : o.items) t.apply(it);
        o.flash = true, o.at = at, o.washer = ap.washer;
        add_object(std::move(o), true);
    }
};

}  // namespace

Image parse_gerber(const std::string& text, const std::string& name, const Limits& limits) {
    Reader r(text, name, limits);
    return r.run();
}

// Takes all rings of an SVG as one dark drawing. No budget is involved; the text must first pass
// the subset check, which returns a reason and a line when it refuses.
Image parse_svg_drawing(const std::string& text, const std::string& name) {
    int line = 0;
    const std::string why = check_svg_subset(text, line);
    if (!why.empty()) fail(name, line, why);
    // One object of all rings under the even-odd rule: holes a cut-out left stay clear.
    Object o;
    Item it;
    for (const auto& ring : parse_svg(text)) {
        std::vector<Pt>& c = it.contours.emplace_back();
        for (const V3d& p : ring) c.push_back({p.x, p.y});
    }
    o.items.push_back(std::move(it));
    const Bounds b = item_bounds(o.items.front());
    // Written as negated comparisons so that bounds which are not numbers are refused too, as well
    // as a drawing that is only a line.
    if (b.empty || !(b.x_max > b.x_min) || !(b.y_max > b.y_min)) fail(name, line, "no image data: the SVG drawing has no area");
    Image img;
    img.objects.push_back(std::move(o));
    return img;
}

bool looks_like_excellon(const std::string& text) { return looks_like_excellon_text(text); }

Image parse_file(const std::string& path, const Drill_settings& drill, const Limits& limits) {
    std::string text, error;
    if (!read_input_file(path, text, error)) throw Parse_error(path + ":0: cannot read the file: " + error);
    return parse_text(text, path, drill, limits);
}

std::string limit_text(const Limits& limits, std::uint64_t limit) {
    std::string s = " (limit " + std::to_string(limit);
    // Named only where the file's size set the limit, not the image's own.
    const std::uint64_t b = limits.input_bytes, objects = input_limits::design_objects_for(b);
    // Recognises a limit by working out again what limits_for_input derives from the size,
    // including the factor 2 for primitives, so the two functions must be changed together. An
    // input size of 0 means that no file size was recorded.
    if (b > 0 && (limit == objects || limit == 2 * objects || limit == input_limits::design_points_for(b)))
        s += " for a file of " + std::to_string(b) + " bytes";
    else if (limits.shared)
        s += ": the file's share of the work its project may ask for";
    return s + ")";
}

// Returns a copy in which the limits can only go down: each is the smaller of the caller's value
// and the one derived from the file size. The size is stored so that limit_text can name it.
Limits limits_for_input(const Limits& limits, std::uint64_t bytes) {
    Limits l = limits;
    const std::uint64_t objects = input_limits::design_objects_for(bytes), points = input_limits::design_points_for(bytes);
    l.max_objects = static_cast<size_t>(std::min<std::uint64_t>(l.max_objects, objects));
    l.max_primitives = static_cast<size_t>(std::min<std::uint64_t>(l.max_primitives, 2 * objects));
    l.max_points = static_cast<size_t>(std::min<std::uint64_t>(l.max_points, points));
    l.input_bytes = bytes;
    return l;
}

// The order of the tests matters. Binary data is refused first, then SVG and drill programs are
// recognised by their content, and whatever remains is read as Gerber, whose reader reports what
// it cannot understand.
Image parse_text(const std::string& text, const std::string& path, const Drill_settings& drill, const Limits& limits) {
    if (text.find('\0') != std::string::npos) throw Parse_error(path + ":1: binary data, not a Gerber or drill file");
    if (looks_like_svg(text)) return parse_svg_drawing(text, path);
    // What the file may make follows its size: a few bytes never cost gigabytes.
    const Limits sized = limits_for_input(limits, text.size());
    std::string program;
    // On success `program` holds the drill program to parse, which replaces the text from here on;
    // the limits still follow the size of the whole input.
    if (excellon_program_of(text, program)) return parse_excellon(program, path, drill, sized);
    return parse_gerber(text, path, sized);
}

}  // namespace gerber
