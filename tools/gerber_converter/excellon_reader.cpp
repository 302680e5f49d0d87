// Excellon drill programs drawn as shapes: the program is read by the import's own reader, so
// that the holes drawn are the holes the import counts and places.
#include "gerber.h"
#include "gerber_internal.h"
#include "import/excellon_program.h"

namespace gerber {

namespace {

// Every hit, slot, route and arc is charged to the image's budget before it is made.
class Shape_sink : public Excellon_sink {
public:
    Shape_sink(Image& img, const std::string& name, const Limits& limits)
        : img_(img), name_(name), limits_(limits), budget_(limits, name) {}

    // The disc stays a true circle rather than a polygon, so it costs one primitive and no outline
    // points.
    void hole(Excellon_point at, Excellon_tool tool, int line, bool repeated) override {
        // A repeat has counted its holes already.
        if (!repeated) budget_.charge(1, 0, "the hole", line);
        Object o;
        o.items.push_back(disc(at.x, at.y, tool.diameter / 2, true));
        add(std::move(o), tool, line);
    }
    void repeat(long count, int line) override {
        // Added as doubles, so a huge count cannot wrap round and slip under the limit. The test
        // comes before any copy exists: with 1 object made and a repeat of 5000, the message names
        // 5001 objects.
        if (static_cast<double>(count) + static_cast<double>(img_.objects.size()) > static_cast<double>(limits_.max_objects))
            fail(name_, line, "the repeat of " + std::to_string(count) + " holes would make " +
                                  std::to_string(static_cast<std::uint64_t>(count) + img_.objects.size()) + " objects" +
                                  limit_text(limits_, limits_.max_objects));
        // Pays for the whole repeat at once; hole() relies on this when it skips the charge for
        // copies marked `repeated`.
        budget_.charge(static_cast<double>(count), 0, "the repeat of " + std::to_string(count) + " holes", line);
    }
    void slot(Excellon_point a, Excellon_point b, Excellon_tool tool, int line) override { capsule(a, b, tool, "the slot", line); }
    void route(Excellon_point a, Excellon_point b, Excellon_tool tool, int line) override {
        capsule(a, b, tool, "the route", line);
    }
    void arc(Excellon_point c, double r, double a0, double sweep, Excellon_tool tool, int line) override {
        // The cost comes from the same segment counts add_arc_stroke uses, so an arc over the
        // budget is refused before its points are allocated.
        budget_.charge(arc_stroke_cost(r, sweep < 0 ? -sweep : sweep, tool.diameter), "the routed arc", line);
        Object o;
        add_arc_stroke(o.items, {c.x, c.y}, r, a0, sweep, tool.diameter);
        add(std::move(o), tool, line);
    }
    void warning(const std::string& text) override { img_.warnings.push_back(text); }

private:
    void capsule(Excellon_point a, Excellon_point b, Excellon_tool tool, const char* what, int line) {
        budget_.charge(capsule_cost(), what, line);
        Object o;
        add_capsule(o.items, {a.x, a.y}, {b.x, b.y}, tool.diameter);
        add(std::move(o), tool, line);
    }
    // An unplated tool's holes join no copper.
    void add(Object o, Excellon_tool tool, int line) {
        // repeat() tests its total in advance; this catches holes, slots, routes and arcs that
        // arrive one by one.
        if (img_.objects.size() >= limits_.max_objects)
            fail(name_, line, "the program would make " + std::to_string(img_.objects.size() + 1) + " objects" +
                                  limit_text(limits_, limits_.max_objects));
        o.conductor = tool.plated;
        // Checked before the push, so a shape out of range never enters the image.
        check_extent(o.items, limits_.max_extent, "the hole", name_, line);
        img_.objects.push_back(std::move(o));
    }
    // The image, name and limits are held by reference and belong to parse_excellon or its caller,
    // so the sink must not outlive that call.
    Image& img_;
    const std::string& name_;
    const Limits& limits_;
    Budget budget_;
};

}  // namespace

Image parse_excellon(const std::string& text, const std::string& name, const Drill_settings& drill, const Limits& limits) {
    Image img;
    img.is_drill = true;
    Shape_sink sink(img, name, limits);
    try {
        read_excellon_program(text, name, drill, sink);
    } catch (const Excellon_error& e) {
        // Callers then have one exception type to catch, with the reader's message unchanged.
        // Refusals raised by the sink through fail() are Parse_error already.
        throw Parse_error(e.what());
    }
    return img;
}

}  // namespace gerber
