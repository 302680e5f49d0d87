// Every reader of an outside file refuses what is not a regular file, or is larger than the
// input bound, before it reads: a FIFO must not block it, a device must not be read until
// memory runs out. Each reader below would hang on the FIFO or exhaust memory on /dev/zero
// without the check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ibis/ibis_reader.h"
#include "import/design_files.h"
#include "import/drill_rewrite.h"
#include "import/gbrjob.h"
#include "import/ipc356.h"
#include "gdal_interface/dxf_reader.h"
#include "input_file.h"
#include "layer.h"
#include "model.h"
#include "persistence/root_archive.h"
#include "cube_overworld.h"
#include "stl_loader.h"

namespace fs = std::filesystem;

namespace {

class Input_files : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvel_input_files_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fifo_ = dir_ + "/board.drl";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        // A sparse file just beyond the bound: its size is real, its blocks are not.
        huge_ = dir_ + "/huge.gbr";
        const int fd = ::open(huge_.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(input_limits::outside_file_max_bytes + 1)), 0);
        ::close(fd);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_, fifo_, huge_;
};

TEST_F(Input_files, EveryReaderRefusesSpecialAndOversizedFilesBeforeReading) {
    struct Target {
        std::string path;
        std::string reason;  // what the refusal says
    };
    const Target targets[] = {
        {fifo_, fifo_ + " is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
        {dir_, dir_ + " is a folder, not a file"},
        // Each reader names the file's size against its own bound (DXF and IBIS files have
        // tighter ones than the general limit).
        {huge_, huge_ + " has " + std::to_string(input_limits::outside_file_max_bytes + 1) +
                    " bytes (limit on the size of an input file: "},
    };
    // Each reader: its refusal text for the path ("" when it only says no).
    struct Reader {
        const char* name;
        std::function<std::string(const std::string&)> read;
    };
    const Reader readers[] = {
        {"design file bounds",
         [](const std::string& p) {
             double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
             bool valid = true, negative = false;
             Drill_settings drill;
             std::string error;
             get_design_file_bounds(p, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, nullptr, nullptr, &error);
             EXPECT_FALSE(valid);
             return error;
         }},
        {"DXF bounds",
         [](const std::string& p) {
             double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
             bool valid = true, negative = false;
             Drill_settings drill;
             DXF_settings dxf;
             dxf.is_dxf = true;
             std::string error;
             get_design_file_bounds(p, x0, x1, y0, y1, valid, negative, dxf, drill, nullptr, nullptr, &error);
             EXPECT_FALSE(valid);
             return error;
         }},
        {"design file raster",
         [](const std::string& p) {
             World world(0, 1, 0, 1, 100, false);
             std::vector<uint8_t> raster;
             int32_t w = 0, h = 0;
             Drill_settings drill;
             std::string error;
             testing::internal::CaptureStdout();
             EXPECT_FALSE(rasterize_design_file(p, world, raster, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0,
                                                0, 0, &error));
             testing::internal::GetCapturedStdout();
             return error;
         }},
        {"Excellon detection",
         [](const std::string& p) {
             EXPECT_FALSE(is_excellon_drill_file(p));
             EXPECT_FALSE(is_headerless_drill_file(p));
             return std::string();
         }},
        {"DXF drawing",
         [](const std::string& p) {
             std::string error;
             EXPECT_EQ(load_dxf_document(p, &error), nullptr);
             return error;
         }},
        {"IBIS model",
         [](const std::string& p) {
             std::string text, error;
             EXPECT_FALSE(read_ibis_text(p, text, error));
             return error;
         }},
        {"IPC-356 netlist",
         [](const std::string& p) {
             IPC_356_parser parser;
             EXPECT_FALSE(parser.parse_file(p));
             const std::string text = parser.failure_text();
             EXPECT_EQ(text.rfind("The file could not be read: ", 0), 0u) << text;
             return parser.last_error;
         }},
        {"STL mesh",
         [](const std::string& p) {
             try {
                 read_stl_file(p);
             } catch (const std::runtime_error& e) {
                 return std::string(e.what());
             }
             ADD_FAILURE() << "read";
             return std::string();
         }},
        {"STEP model",
         [](const std::string& p) {
             Model m;
             testing::internal::CaptureStdout();
             EXPECT_FALSE(m.load_model_file(p, false, false, false, false, true, 0.1, 0.5, "Z"));
             const std::string out = testing::internal::GetCapturedStdout();
             const std::string head = "Error: could not convert " + p + " to a mesh: ";
             EXPECT_EQ(out.rfind(head, 0), 0u) << out;
             return out.substr(head.size(), out.size() - head.size() - 1);
         }},
        {"project",
         [](const std::string& p) {
             std::string error;
             EXPECT_EQ(load_project_file(p, error), nullptr);  // the project reader words its own reason
             return std::string();
         }},
        {"Gerber job",
         [](const std::string& p) {
             testing::internal::CaptureStderr();
             EXPECT_FALSE(Gbrjob_reader(p).read_gbrjob().ok);
             const std::string err = testing::internal::GetCapturedStderr();
             EXPECT_NE(err.find("Failed to open gbrjob file: " + p), std::string::npos) << err;
             return std::string();
         }},
        {"layer source copy",
         [](const std::string& p) {
             Layer l(1, 4.8, 1, 1, 0.1, {0}, "", true, DXF_settings{}, Drill_settings{});
             testing::internal::CaptureStdout();
             l.load_source_file(p);
             const std::string out = testing::internal::GetCapturedStdout();
             EXPECT_TRUE(l.source_bytes.empty());
             return out.substr(1);  // after the line break
         }},
    };
    for (const Target& t : targets)
        for (const Reader& r : readers) {
            const std::string said = r.read(t.path);
            if (!said.empty()) {
                EXPECT_NE(said.find(t.reason), std::string::npos) << r.name << ": " << said;
            }
        }
}

TEST_F(Input_files, RegularFilesReadWholeAndAJobFolderTakesNoFifoAsADrill) {
    const std::string ok = dir_ + "/ok.txt";
    std::ofstream(ok, std::ios::binary) << std::string("a\0b", 3);
    std::string bytes, error;
    ASSERT_TRUE(read_input_file(ok, bytes, error)) << error;
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    EXPECT_TRUE(input_file_problem(ok).empty());
    EXPECT_EQ(input_file_problem(dir_ + "/missing"), dir_ + "/missing: No such file or directory");
    EXPECT_EQ(input_file_problem(ok, 2), ok + " has 3 bytes (limit on the size of an input file: 2 bytes)");
    // A link to a FIFO is a FIFO.
    const std::string link = dir_ + "/link.drl";
    ASSERT_EQ(symlink(fifo_.c_str(), link.c_str()), 0);
    EXPECT_EQ(input_file_problem(link), link + " is not a regular file");

    // The job lists no drill: the folder's "board.drl" (a FIFO) and "link.drl" would be taken as
    // plated drills through the board; a real one is.
    std::ofstream(dir_ + "/real.drl") << "M48\nINCH\nT1C0.01\n%\nT1\nX1000Y1000\nM30\n";
    std::ofstream(dir_ + "/job.gbrjob")
        << R"({"MaterialStackup":[{"Type":"Copper","Name":"F.Cu"},{"Type":"Dielectric"},{"Type":"Copper","Name":"B.Cu"}],)"
           R"("FilesAttributes":[]})";
    const Gbrjob job = Gbrjob_reader(dir_ + "/job.gbrjob").read_gbrjob();
    ASSERT_TRUE(job.ok);
    ASSERT_EQ(job.layers.size(), 3u);
    for (const Gbrjob_layer& l : job.layers) {
        ASSERT_EQ(l.files.size(), 1u) << l.name;
        EXPECT_EQ(l.files[0].job_path, "real.drl");
    }
}

TEST(InputExcerpt, CutsLongTextWithAnEllipsisNeverInsideACharacter) {
    const std::string forty(40, 'a');
    const struct {
        std::string text, excerpt;
    } cases[] = {
        {"", ""},
        {forty, forty},
        {forty + "b", forty + "\u2026"},
        // "\u00e9" is two bytes, the second one past the 40th: the whole character goes.
        {std::string(39, 'a') + "\u00e9" + "zz", std::string(39, 'a') + "\u2026"},
        {std::string(38, 'a') + "\u00e9" + "zz", std::string(38, 'a') + "\u00e9" + "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(input_excerpt(c.text), c.excerpt) << c.text;
}

}  // namespace
