#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "model.h"
#include "stl_loader.h"
#include "kill_rounds.h"
#include "paced_limit.h"
#include "temporary_file.h"

namespace fs = std::filesystem;

namespace {

class Stl : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvel-stl-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Binary STL with the given header start, triangles (normal + 3 corners each) and extra bytes.
    static std::string binary(const std::string& header, const std::vector<std::array<float, 12>>& tris,
                              uint32_t count, size_t extra = 0) {
        std::string out(80, ' ');
        std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
        out.append(reinterpret_cast<const char*>(&count), 4);
        for (const auto& t : tris) {
            out.append(reinterpret_cast<const char*>(t.data()), 48);
            out.append(2, '\0');
        }
        out.append(extra, 'x');
        return out;
    }
    // Loads and returns (result, printed text).
    std::pair<bool, std::string> load(Model& m, const std::string& path, bool mirror_x = false) {
        testing::internal::CaptureStdout();
        const bool ok = m.load_model_file(path, mirror_x, false, false, false, false, 0.1, 0.5, "Z");
        return {ok, testing::internal::GetCapturedStdout()};
    }

    fs::path dir_;
};

const std::array<float, 12> tri_a{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::array<float, 12> tri_b{0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0};

const char* ascii_cube_face =
    "solid test\n"
    "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n"
    "    endloop\n  endfacet\n"
    "  facet normal 0 0 -1\n    outer loop\n      vertex 1 0 0\n      vertex 1 1 0\n      vertex 0 1 0\n"
    "    endloop\n  endfacet\n"
    "endsolid test\n";

}  // namespace

// A model file is STEP by what it says of itself; by its extension, in any case, only when it
// cannot be read. The file dialog offers every spelling of the extensions.
TEST_F(Stl, StepFilesByTheirContentThenTheirExtensionInAnyCase) {
    const std::string step = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nENDSEC;\n";
    const struct {
        const char* name;
        std::string bytes;  // empty: the file is not written
        bool is_step;
    } cases[] = {
        {"a.STEP", step, true},  {"b.Step", step, true},  {"c.STP", step, true},   {"d.stp", step, true},
        {"e.model", step, true}, {"f.stp", std::string("\xEF\xBB\xBF") + step, true},
        {"g.STEP", ascii_cube_face, false}, {"h.stp", binary("solid-looking", {tri_a}, 1), false},
        {"i.STL", ascii_cube_face, false},  {"missing.STEP", "", true}, {"missing.Stp", "", true},
        {"missing.stl", "", false},         {"missing", "", false},
    };
    for (const auto& c : cases) {
        const std::string path = c.bytes.empty() ? (dir_ / c.name).string() : write(c.name, c.bytes);
        EXPECT_EQ(is_step_model_file(path), c.is_step) << c.name;
    }
    EXPECT_FALSE(is_step_model_file((dir_ / "folder.step" / "file").string()));
    const std::string filter = model_file_wildcard;
    for (const char* spelling : {"*.step", "*.stp", "*.STEP", "*.STP", "*.Step", "*.Stp", "*.stl", "*.STL"})
        EXPECT_NE(filter.find(spelling), std::string::npos) << spelling;
}

TEST_F(Stl, BinaryFilesWhateverTheirHeaderSays) {
    for (size_t extra : {size_t(0), size_t(49)}) {
        Model m;
        const auto [ok, text] = load(m, write("solid.stl", binary("solid but binary", {tri_a, tri_b}, 2, extra)));
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(m.loaded_vertices->size(), 6u);
        EXPECT_EQ(m.loaded_normals->size(), 2u);
    }
    Model m;
    EXPECT_TRUE(load(m, write("plain.stl", binary("made by a CAD tool", {tri_a}, 1, 7))).first);
    EXPECT_EQ((*m.loaded_vertices)[1], V3d(1, 0, 0));
}

TEST_F(Stl, AsciiFilesAndTheFormatDecision) {
    const std::string upper = write("upper.stl", std::string("SoLiD") + (ascii_cube_face + 5));
    EXPECT_TRUE(stl_file_is_ascii(upper));
    Model m;
    ASSERT_TRUE(load(m, upper).first);
    EXPECT_EQ(m.loaded_vertices->size(), 6u);
    EXPECT_EQ((*m.loaded_normals)[1], V3d(0, 0, -1));
    EXPECT_FALSE(stl_file_is_ascii(write("solidx.stl", std::string("solidx") + (ascii_cube_face + 10))));
    EXPECT_THROW(stl_file_is_ascii((dir_ / "missing.stl").string()), std::runtime_error);
}

TEST_F(Stl, AsciiErrorsNameTheFileAndLine) {
    struct Case {
        std::string body;
        std::string message;
    };
    const std::string v = "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";
    const Case cases[] = {
        {"solid x\nfacet normal 0 0\n", ": triangle not specified correctly in line 2"},
        {"solid x\nfacet norm 0 0 1\n", ": Missing normal specifier in line 2"},
        {"solid x\nfacet normal 0 0 1\nouter lop\n", ": expecting outer loop in line 3"},
        {"solid x\nfacet normal 0 0 1\nvertex 1 2\n", ": vertex not specified correctly in line 3"},
        {"solid x\nfacet normal 0 0 1\nvertex nan 0 0\n", ": vertex not specified correctly in line 3"},
        {"solid x\nfacet normal 0 0 1\n" + v + "vertex 1 1 1\nendfacet\n", ": bad number of vertices specified for face in line 7"},
        // Every word must be a whole number: nothing is read as 0 or cut short.
        {"solid x\nfacet normal 0 0 1\nvertex a b c\n", ": \"a\" is not a number in line 3"},
        {"solid x\nfacet normal 0 0 1\nvertex 0 1,5 0\n", ": \"1,5\" is not a number in line 3"},
        {"solid x\nfacet normal 0 0 1\nvertex 0 0 5\nvertex 1 0 \n", ": a number is missing in line 4"},
        {"solid x\nfacet normal 0 0 1x\n", ": \"1x\" is not a number in line 2"},
    };
    for (const Case& c : cases) {
        const std::string path = write("bad.stl", c.body);
        Model m;
        m.file_path = "before.stl";
        const auto [ok, text] = load(m, path);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "Could not load stl file " + path + ": ERROR while reading from " + path + c.message + "\n");
        EXPECT_TRUE(m.loaded_vertices->empty());
        EXPECT_EQ(m.file_path, "before.stl");
    }
    // Numbers in the C form, exponents and signs included, whatever the process locale.
    Model m;
    ASSERT_TRUE(load(m, write("forms.stl", "solid x\nfacet normal 0 0 +1\nvertex 0 0 5e-1\nvertex 1.5 0 -0\n"
                                           "vertex 0 1E0 0\nendfacet\n")).first);
    EXPECT_EQ((*m.loaded_vertices)[1], V3d(1.5, 0, 0));
    EXPECT_EQ((*m.loaded_vertices)[0], V3d(0, 0, 0.5));
}

// Triangles that enclose no area bound nothing: a file of only such triangles is refused.
TEST_F(Stl, FileWithoutUsableTrianglesIsRefused) {
    const std::array<float, 12> on_a_line{0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 0, 0};
    const std::array<float, 12> on_another_line{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0};
    const std::array<float, 12> collapsed{0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    const std::string binary_path = write("line.stl", binary("x", {on_a_line, collapsed, on_another_line}, 3));
    const std::string ascii_path =
        write("point.stl", "solid x\nfacet normal 0 0 1\nvertex 1 2 3\nvertex 1 2 3\nvertex 1 2 3\nendfacet\n");
    for (const auto& [path, count] : {std::pair{binary_path, 3}, std::pair{ascii_path, 1}}) {
        Model m;
        const auto [ok, text] = load(m, path);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "Could not load stl file " + path + ": " + path + ": no usable triangles (all " +
                            std::to_string(count) + " are degenerate)\n");
    }
    // One triangle with area among them is a model.
    Model m;
    EXPECT_TRUE(load(m, write("one.stl", binary("x", {on_a_line, tri_a}, 2))).first);
}

TEST_F(Stl, BinaryErrorsAndEmptyFiles) {
    const std::string empty = write("empty.stl", "");
    Model m;
    EXPECT_EQ(load(m, empty).second,
              "Could not load stl file " + empty + ": Error while parsing binary stl header in file " + empty + "\n");
    // A count far beyond the file size fails before anything is reserved, and says so.
    const std::string huge = write("huge.stl", binary("x", {tri_a}, 0xFFFFFFFFu));
    EXPECT_EQ(load(m, huge).second, "Could not load stl file " + huge +
                                        ": Error while parsing triangle in binary stl file " + huge +
                                        ": its header claims 4294967295 triangles, the file holds 1\n");
    const std::string short_one = write("short.stl", binary("x", {tri_a, tri_a}, 3));
    EXPECT_EQ(load(m, short_one).second, "Could not load stl file " + short_one +
                                             ": Error while parsing triangle in binary stl file " + short_one +
                                             ": its header claims 3 triangles, the file holds 2\n");
    const std::string none = write("none.stl", binary("x", {}, 0));
    const auto [ok, text] = load(m, none);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.rfind("Could not load stl file " + none + ": ", 0), 0u);
    const std::string missing = (dir_ / "missing.stl").string();
    // A file that does not open says why.
    EXPECT_EQ(load(m, missing).second,
              "Could not load stl file " + missing + ": Couldnt open file " + missing + ": No such file or directory\n");
    const std::string under_a_file = short_one + "/x.stl";
    EXPECT_EQ(load(m, under_a_file).second,
              "Could not load stl file " + under_a_file + ": Couldnt open file " + under_a_file + ": Not a directory\n");
    EXPECT_TRUE(m.loaded_vertices->empty());
}

TEST_F(Stl, MergingDropsCollapsedTrianglesWithTheirNormals) {
    // Triangle 2 has two equal corners; triangle 3 keeps its own normal after it is dropped.
    const std::array<float, 12> collapsed{0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
    const std::array<float, 12> last{1, 0, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5};
    const std::array<float, 12> nearly{0, 0, 1, 0, 0, 0, 1, 0, 0, std::nextafter(0.0f, 1.0f), 0, 0};
    Model m;
    ASSERT_TRUE(load(m, write("m.stl", binary("x", {tri_a, collapsed, last, nearly}, 4))).first);
    ASSERT_EQ(m.loaded_normals->size(), 3u);
    EXPECT_EQ((*m.loaded_normals)[1], V3d(1, 0, 0));
    EXPECT_EQ((*m.loaded_vertices)[3], V3d(5, 5, 5));
    EXPECT_EQ(m.loaded_vertices->size(), 9u);  // corners equal only after rounding stay apart
}

TEST_F(Stl, MirroringFlipsCoordinatesAndNormals) {
    const std::array<float, 12> t{1, 0, 0, 1, 2, 3, 1, 3, 3, 1, 2, 4};
    Model m;
    ASSERT_TRUE(load(m, write("mirror.stl", binary("x", {t}, 1)), true).first);
    EXPECT_EQ((*m.loaded_vertices)[0], V3d(-1, 2, 3));
    EXPECT_EQ((*m.loaded_vertices)[1], V3d(-1, 3, 3));
    EXPECT_EQ((*m.loaded_normals)[0], V3d(-1, 0, 0));
    EXPECT_EQ(m.file_path, (dir_ / "mirror.stl").string());
}

TEST_F(Stl, HangingConverterIsStoppedAtTheTimeLimit) {
    const std::string converter = write("hang.sh", "#!/bin/sh\nexec sleep 100\n");
    fs::permissions(converter, fs::perms::owner_all);
    const std::string step = write("part.step", "ISO-10303-21;\n");
    Model::set_step_converter_path(converter);
    set_step_converter_time_limit(std::chrono::milliseconds(500));
    Model m;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = m.load_model_file(step, false, false, false, false, true, 0.1, 0.5, "Z");
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    Model::set_step_converter_path("");
    set_step_converter_time_limit(std::chrono::seconds(600));
    EXPECT_FALSE(ok);
    // Stopped, not waited for: well before the converter's own sleep would have ended it,
    // however slow the machine.
    EXPECT_LT(took, std::chrono::seconds(100));
    EXPECT_EQ(out, "Error: could not convert " + step + " to a mesh: the STEP converter did not finish within 0.5 s "
                   "and was stopped\n");
}

// STEP imports killed at any moment leave no copy of the converted mesh for long: it lies in a
// locked private folder that the next import removes once its converter is gone, never loose in
// the temporary folder.
TEST_F(Stl, KilledStepImportsLeaveNoMeshBehind) {
    const std::string tmp = (dir_ / "tmp").string();
    fs::create_directories(tmp);
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string mesh = write("mesh.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                               "vertex 0 1 0\nendloop\nendfacet\nendsolid x\n");
    // Writes the mesh, then works on a while, as a converter of a large part does.
    const std::string converter = write("slow.sh", "#!/bin/sh\ncp '" + mesh + "' \"$2\"\nsleep 0.05\n");
    fs::permissions(converter, fs::perms::owner_all);
    const std::string step = write("part.step", "ISO-10303-21;\n");
    Model::set_step_converter_path(converter);
    auto entries = [&] { return folder_entries(tmp); };
    auto loose = [&] { return loose_entries(tmp); };
    const int kills = std::getenv("KORVEL_EXPORT_KILLS") ? std::atoi(std::getenv("KORVEL_EXPORT_KILLS")) : 10;
    std::mt19937 rng(9);
    const int killed = kill_at_random_moments(
        kills, rng, 80000,
        [&] {
            Model m;
            return m.load_model_file(step, false, false, false, false, true, 0.1, 0.5, "Z");
        },
        [&](int round) {
            ASSERT_EQ(loose(), 0u) << "round " << round;
            // The folder just cut off, and the one before while its converter still runs.
            ASSERT_LE(entries(), 3u) << "round " << round;
        });
    EXPECT_GE(killed, kills);
    clear_abandoned(tmp, remove_abandoned_temporary_folders);
    EXPECT_EQ(entries(), 0u) << folder_listing(tmp);
    Model::set_step_converter_path("");
    if (previous) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// A failed conversion names the file and why: the converter's own first line with its exit
// code, a crash with its signal and the memory limit it runs under, a converter that cannot be
// started. A relative path reaches the converter as an absolute one.
TEST_F(Stl, ConverterFailuresNameTheFileAndTheReason) {
    const std::string step = write("part.step", "ISO-10303-21;\n");
    const std::string args = (dir_ / "args").string();
    struct Case {
        std::string script;  // empty: no converter there
        std::string said;
    } cases[] = {
        {"echo \"$1\" > " + args + "\necho 'step2stl: no shape in STEP file' >&2\necho second line >&2\nexit 1\n",
         "the STEP converter failed, exit code 1: step2stl: no shape in STEP file"},
        {"kill -SEGV $$\n", "the STEP converter failed, crashed (signal 11, Segmentation fault); it runs under an "
                            "address-space limit of 4 GiB, which a file that needs more memory meets"},
        {"", "the STEP converter could not be started (" + (dir_ / "converter.sh").string() +
                 ": No such file or directory)"},
    };
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    for (const Case& c : cases) {
        fs::remove(dir_ / "converter.sh");
        if (!c.script.empty()) fs::permissions(write("converter.sh", "#!/bin/sh\n" + c.script), fs::perms::owner_all);
        Model::set_step_converter_path((dir_ / "converter.sh").string());
        Model m;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m.load_model_file("part.step", false, false, false, false, true, 0.1, 0.5, "Z"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: could not convert " + step + " to a mesh: " + c.said + "\n");
    }
    fs::current_path(before);
    Model::set_step_converter_path("");
    std::ifstream in(args);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, step);
}

// The converter runs in a process group of its own under an address-space limit; what it
// starts ends with it, even when it leaves it running.
TEST_F(Stl, ConverterRunsLimitedAndTakesItsOwnProcessesWithIt) {
    const std::string info = (dir_ / "info").string();
    const std::string converter = write("leaves_a_child.sh", "#!/bin/sh\n"
                                                           "ulimit -v > " + info + "\n"
                                                           "cut -d' ' -f5 /proc/$$/stat >> " + info + "\n"
                                                           "echo $$ >> " + info + "\n"
                                                           "sleep 100 &\n"
                                                           "echo $! >> " + info + "\n"
                                                           "exit 3\n");
    fs::permissions(converter, fs::perms::owner_all);
    const std::string step = write("part.step", "ISO-10303-21;\n");
    Model::set_step_converter_path(converter);
    set_step_converter_memory_limit(std::uint64_t{1} << 30);
    Model m;
    testing::internal::CaptureStdout();
    const bool ok = m.load_model_file(step, false, false, false, false, true, 0.1, 0.5, "Z");
    const std::string out = testing::internal::GetCapturedStdout();
    Model::set_step_converter_path("");
    set_step_converter_memory_limit(std::uint64_t{4} << 30);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Error: could not convert " + step + " to a mesh: the STEP converter failed, exit code 3\n");

    std::ifstream in(info);
    std::string limit_kib;
    long group = 0, pid = 0, child = 0;
    ASSERT_TRUE(in >> limit_kib >> group >> pid >> child);
    EXPECT_EQ(limit_kib, std::to_string((std::uint64_t{1} << 30) / 1024));
    EXPECT_EQ(group, pid);
    // The child is gone (no such process, or a zombie no one has reaped yet) once the kill sent
    // to its group has been delivered.
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string word, state;
        return (stat >> word >> word >> state) && state != "Z";
    };
    Paced_Limit limit(std::chrono::seconds(10));
    while (alive() && !limit.passed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive());
}

TEST_F(Stl, RepeatedTrianglesAreRemovedWithAMessage) {
    // 50 000 copies of one triangle, in every corner order: one triangle is left, quickly.
    std::vector<std::array<float, 12>> tris;
    for (int i = 0; i < 50000; ++i) {
        std::array<float, 12> t = tri_a;
        if (i % 2) std::swap(t[3], t[6]), std::swap(t[4], t[7]), std::swap(t[5], t[8]);
        tris.push_back(t);
    }
    tris.push_back(tri_b);
    const std::string path = write("pile.stl", binary("pile", tris, static_cast<uint32_t>(tris.size())));
    Model m;
    Paced_Limit limit(std::chrono::seconds(10));
    const auto [ok, out] = load(m, path);
    EXPECT_TRUE(ok) << out;
    EXPECT_FALSE(limit.passed());
    EXPECT_NE(out.find("Removed 49999 repeated triangles"), std::string::npos) << out;
    const Stl_Mesh mesh = read_stl_file(path);
    EXPECT_EQ(mesh.triangles.size(), 6u);
    EXPECT_EQ(mesh.normals.size(), 2u);
}

TEST_F(Stl, CrossingRandomTrianglesAreRefusedBeforeTheirSearchTreeIsBuilt) {
    // 50 000 triangles with random corners in a 20 mm cube cross each other everywhere: their
    // tree would need tens of gigabytes. Preparation refuses them, naming the file, without
    // building any of it.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> u(-10, 10);
    std::vector<std::array<float, 12>> tris(50000);
    for (auto& t : tris)
        for (int k = 0; k < 12; ++k) t[k] = k < 3 ? 0.0f : u(rng);
    const std::string path = write("soup.stl", binary("soup", tris, static_cast<uint32_t>(tris.size())));
    Model m;
    const auto [ok, out] = load(m, path);
    ASSERT_TRUE(ok) << out;
    try {
        m.run();
        FAIL() << "a crossing soup was prepared";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not prepare " + path + ": its triangles cross or crowd", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("(limit on a model's search tree)"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(m.prepared);
    EXPECT_TRUE(!m.octree || m.octree->nodes.empty());
}
