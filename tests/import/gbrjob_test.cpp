// Gerber job files: layer order, file assignment, drill spans, permittivities, folder drills.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../persistence/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "import/gbrjob.h"

namespace fs = std::filesystem;

namespace {

class Job_dir : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        write_file(dir_ + "/" + name, text);
        return dir_ + "/" + name;
    }
    Gbrjob read(const std::string& json) {
        Gbrjob_reader r(write("board.gbrjob", json));
        return r.read_gbrjob();
    }
    Temp_Dir tmp_;
    const std::string dir_ = tmp_.path.string();
};

const char* kStack =
    R"("MaterialStackup": [
      {"Type": "Legend", "Name": "F.Silk"},
      {"Type": "SolderMask", "Name": "F.Mask", "DielectricConstant": 3.3},
      {"Type": "Copper", "Name": "F.Cu", "Thickness": 0.035},
      {"Type": "Dielectric", "Name": "core", "Thickness": "1.51", "Material": "FR4", "DielectricConstant": 4.5},
      {"Type": "Copper", "Name": "B.Cu"},
      {"Type": "SolderMask", "Name": "B.Mask"},
      {"Thickness": 0.1}
    ])";

std::vector<std::string> names(const Gbrjob_layer& l) {
    std::vector<std::string> n;
    for (const auto& f : l.files) n.push_back(f.job_path);
    return n;
}

TEST_F(Job_dir, LayersFilesAndDrillSpans) {
    const Gbrjob job = read(std::string("{") + kStack + R"(,
      "FilesAttributes": [
        {"Path": "b-F_Cu.gbr", "FileFunction": "Copper,L1,Top", "FilePolarity": "Positive"},
        {"Path": "b-B_Cu.gbr", "FileFunction": "Copper,L2,Bot", "FilePolarity": "Negative"},
        {"Path": "b-In3.gbr", "FileFunction": "Copper,L3,Inr"},
        {"Path": "b-PTH.drl", "FileFunction": "Plated,1,2,PTH,Drill"},
        {"Path": "b-F_Mask.gbr", "FileFunction": "SolderMask,Top", "FilePolarity": "negative"},
        {"Path": "b-B_Mask.gbr", "FileFunction": "SolderMask,Bottom"},
        {"Path": "b-F_Silk.gbr", "FileFunction": " Legend , Top ,"},
        {"Path": "b-Edge.gbr", "FileFunction": "Profile,NP"}
      ]})");
    ASSERT_TRUE(job.ok);
    ASSERT_EQ(job.layers.size(), 7u);
    EXPECT_EQ(job.layers[6].name, "Unknown");
    EXPECT_EQ(job.layers[6].type, "Unknown");
    EXPECT_DOUBLE_EQ(job.layers[3].thickness, 1.51);
    EXPECT_EQ(job.layers[3].material, "FR4");
    EXPECT_TRUE(job.layers[2].is_copper);
    EXPECT_TRUE(job.layers[3].is_dielectric);
    EXPECT_EQ(names(job.layers[0]), std::vector<std::string>{"b-F_Silk.gbr"});
    EXPECT_EQ(names(job.layers[1]), std::vector<std::string>{"b-F_Mask.gbr"});
    EXPECT_EQ(names(job.layers[2]), (std::vector<std::string>{"b-F_Cu.gbr", "b-PTH.drl"}));
    EXPECT_EQ(names(job.layers[3]), std::vector<std::string>{"b-PTH.drl"});
    EXPECT_EQ(names(job.layers[4]), (std::vector<std::string>{"b-B_Cu.gbr", "b-PTH.drl"}));
    EXPECT_EQ(names(job.layers[5]), std::vector<std::string>{"b-B_Mask.gbr"});
    EXPECT_FALSE(job.layers[4].files[0].positive);
    EXPECT_TRUE(job.layers[1].files[0].positive);  // "negative" is not "Negative"
    EXPECT_EQ(job.layers[2].files[0].path, dir_ + "/b-F_Cu.gbr");
    EXPECT_TRUE(job.layers[2].files[0].fields.empty());
    const Gbrjob_file& drill = job.layers[3].files[0];
    EXPECT_TRUE(drill.is_drill && drill.plated);
    EXPECT_EQ(drill.span_from, 1);
    EXPECT_EQ(drill.span_to, 2);
    EXPECT_TRUE(job.has_profile);
    EXPECT_EQ(job.profile_path, dir_ + "/b-Edge.gbr");
    // Permittivity: from the next layer that has one, else the previous one.
    EXPECT_DOUBLE_EQ(job.layers[0].permittivity, 3.3);
    EXPECT_DOUBLE_EQ(job.layers[2].permittivity, 4.5);
    EXPECT_DOUBLE_EQ(job.layers[4].permittivity, 4.5);
    EXPECT_DOUBLE_EQ(job.layers[6].permittivity, 4.5);
}

TEST(GbrjobSpans, Table) {
    struct Case {
        const char* function;
        bool drill, plated;
        int from, to;
    } cases[] = {
        {"Plated,1,4,PTH,Drill", true, true, 1, 4}, {"NonPlated,1,2,NPTH,Drill", true, false, 1, 2},
        {"Copper,L1,Top", false, true, 0, 0},      {"Drill,3", true, true, 1, 3},
        {"Blind,L3,L1", true, true, 1, 3},          {"Plated,PTH", true, true, 1, 4},
        {"Profile,NPTH", true, false, 1, 4},        {"Profile,NP", false, true, 0, 0},
        {"Drill,99999999999,2", true, true, 1, 2},  {"", false, true, 0, 0},
        {"MixedPlating,1,2", true, true, 1, 2},  // its unplated tools say so themselves
    };
    for (const Case& c : cases) {
        const Drill_span s = parse_drill_span(split_and_trim(c.function, ','), 4);
        EXPECT_EQ(s.is_drill, c.drill) << c.function;
        EXPECT_EQ(s.plated, c.plated) << c.function;
        EXPECT_EQ(s.from, c.from) << c.function;
        EXPECT_EQ(s.to, c.to) << c.function;
    }
    EXPECT_EQ(parse_drill_span({"Drill"}, 0).to, 2);
    EXPECT_EQ(split_and_trim(" a , ,b,,", ','), (std::vector<std::string>{"a", " ", "b"}));
}

// A FIFO or a device in the job's folder is no layer file, listed or not: reading it would
// block the import or never end.
TEST_F(Job_dir, NonRegularFilesAreNoLayers) {
    write("listed.drl", "M48\n");
    ASSERT_EQ(mkfifo((dir_ + "/pipe.drl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir_ + "/board-PTH.drl").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    const Gbrjob job = read(std::string("{") + kStack + R"(,
      "FilesAttributes": [{"Path": "listed.drl", "FileFunction": "Plated,1,2,PTH"},
                          {"Path": "pipe.drl", "FileFunction": "Plated,1,2,PTH"},
                          {"Path": "/dev/zero", "FileFunction": "Copper,L1,Top"}]})");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(job.skipped_paths, (std::vector<std::string>{"pipe.drl", "/dev/zero"}));
    EXPECT_NE(err.find("\"pipe.drl\" is not a regular file, skipped"), std::string::npos) << err;
    std::set<std::string> used;
    for (const auto& layer : job.layers)
        for (const std::string& n : names(layer)) used.insert(n);
    EXPECT_EQ(used, (std::set<std::string>{"listed.drl"}));
}

TEST_F(Job_dir, UnlistedDrillsInTheFolderAndFailures) {
    write("board-NPTH.drl", "M48\n");
    write("board-PTH.drl", "M48\n");
    write("board.DRL", "M48\n");
    // KiCad 6 writes one drill of both kinds; its own X2 function comes before its name.
    write("mixed.drl", "M48\n; #@! TF.FileFunction,MixedPlating,1,2\nINCH\n");
    write("holes.drl", "M48\n; #@! TF.FileFunction,NonPlated,1,2,NPTH\nINCH\n");
    write("listed.drl", "M48\n");
    write("notes.txt", "x\n");
    fs::create_directory(dir_ + "/sub.drl");
    const Gbrjob job = read(std::string("{") + kStack + R"(,
      "FilesAttributes": [{"Path": "listed.drl", "FileFunction": "Plated,1,2,PTH"}]})");
    ASSERT_TRUE(job.ok);
    // Core (dielectric) then coppers get every unlisted drill, each once.
    std::vector<std::string> core = names(job.layers[3]);
    std::sort(core.begin(), core.end());
    EXPECT_EQ(core, (std::vector<std::string>{"board-NPTH.drl", "board-PTH.drl", "board.DRL", "holes.drl",
                                              "listed.drl", "mixed.drl"}));
    const struct {
        const char* name;
        bool plated;
        const char* function;
    } unlisted[] = {{"board-NPTH.drl", false, "NonPlated,1,2"},
                    {"mixed.drl", true, "MixedPlating,1,2"},
                    {"holes.drl", false, "NonPlated,1,2,NPTH"}};
    for (const auto& u : unlisted) {
        int seen = 0;
        for (const auto& f : job.layers[2].files)
            if (f.job_path == u.name) {
                ++seen;
                EXPECT_EQ(f.plated, u.plated) << u.name;
                EXPECT_EQ(f.file_function, u.function) << u.name;
                EXPECT_EQ(f.span_to, 2) << u.name;
            }
        EXPECT_EQ(seen, 1) << u.name;
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(read("{ not json").ok);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON Parsing error in: "), std::string::npos);
    EXPECT_FALSE(read("[1, 2]").ok);
    EXPECT_FALSE(read(R"({"MaterialStackup": 3})").ok);
    // Jobs that name no layer files say why, in words for the window.
    const struct {
        const char* text;
        const char* reason;
    } refused[] = {
        {"G04 #@! TF.GenerationSoftware,Autodesk,EAGLE,9.0.0*\n%TF.FileFunction,JobInfo*%\n%TF.Part,Single*%\nM02*\n",
         "this job file is of the older Gerber kind; add its layer files instead"},
        {"%TF.FileFunction,JobInfo*%\nM02*\n", "older Gerber kind"},
        {R"({"Header": {"GenerationSoftware": {"Vendor": "X"}}, "MaterialStackup": []})", "the job lists no layer files"},
    };
    for (const auto& r : refused) {
        testing::internal::CaptureStderr();
        const Gbrjob j = read(r.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("JSON Parsing error"), std::string::npos) << r.text;
        EXPECT_FALSE(j.ok) << r.text;
        EXPECT_NE(j.error.find(r.reason), std::string::npos) << j.error;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Gbrjob_reader(dir_ + "/missing.gbrjob").read_gbrjob().ok);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open gbrjob file: "), std::string::npos);
    EXPECT_NE(read("{}").error.find("lists no layer files"), std::string::npos);
    // A job named without a folder lies in the current one (see AJobOpenedByItsBareName...).
    Gbrjob_reader bare("nofolder.gbrjob");
    EXPECT_EQ(bare.folder, (fs::current_path() / "").string());
}

}  // namespace

TEST(GbrjobPaths, OnlyFilesInsideTheJobsFolder) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"b.gbr", true},         {"sub/b.gbr", true},      {"./b.gbr", true},      {"sub/../b.gbr", true},
        {"../b.gbr", false},     {"sub/../../b.gbr", false}, {"/etc/passwd", false}, {"\\\\server\\b.gbr", false},
        {"..\\b.gbr", false},    {"C:\\b.gbr", false},     {"", false},            {"sub/..", false},
        {".", false}};
    for (const auto& [path, inside] : cases) EXPECT_EQ(job_path_inside_folder(path), inside) << path;
}

// A job names files of its own folder: an absolute path, one climbing out with "..", a link
// leading out, or the job itself would make a layer of any file on the machine. Each is left
// out with its reason; the files inside are read.
TEST_F(Job_dir, PathsOutsideTheFolderAreRefusedWithTheirReason) {
    fs::create_directory(dir_ + "/gerbers");
    write("gerbers/top.gbr", "%FSLAX24Y24*%\nM02*\n");
    fs::create_directory(dir_ + "/job");
    const std::string inside = write("job/bottom.gbr", "%FSLAX24Y24*%\nM02*\n");
    fs::create_symlink(dir_ + "/gerbers/top.gbr", dir_ + "/job/link.gbr");
    write("job/board.gbrjob", R"({"MaterialStackup": [{"Type": "Copper", "Name": "F.Cu"},
                                                    {"Type": "Dielectric", "Name": "core"},
                                                    {"Type": "Copper", "Name": "B.Cu"}],
      "FilesAttributes": [
        {"Path": "../gerbers/top.gbr", "FileFunction": "Copper,L1,Top"},
        {"Path": "..\\gerbers\\top.gbr", "FileFunction": "Copper,L1,Top"},
        {"Path": ")" + dir_ + R"(/gerbers/top.gbr", "FileFunction": "Profile,NP"},
        {"Path": "/etc/passwd", "FileFunction": "Copper,L1,Top"},
        {"Path": "/proc/self/mem", "FileFunction": "Copper,L1,Top"},
        {"Path": "../../../../../../../../etc/passwd", "FileFunction": "Copper,L1,Top"},
        {"Path": "C:\\board\\x.gbr", "FileFunction": "Copper,L1,Top"},
        {"Path": "board.gbrjob", "FileFunction": "Copper,L1,Top"},
        {"Path": "./sub/../board.gbrjob", "FileFunction": "Copper,L1,Top"},
        {"Path": "link.gbr", "FileFunction": "Copper,L1,Top"},
        {"Path": "", "FileFunction": "Copper,L1,Top"},
        {"Path": ".", "FileFunction": "Copper,L1,Top"},
        {"Path": "sub/..", "FileFunction": "Copper,L1,Top"},
        {"Path": "bottom.gbr", "FileFunction": "Copper,L2,Bot"}
      ]})");
    testing::internal::CaptureStderr();
    const Gbrjob job = Gbrjob_reader(dir_ + "/job/board.gbrjob").read_gbrjob();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(job.ok);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"../gerbers/top.gbr", "climbs out of the job's folder"},
        {"..\\gerbers\\top.gbr", "climbs out of the job's folder"},
        {dir_ + "/gerbers/top.gbr", "is an absolute path"},
        {"/etc/passwd", "is an absolute path"},
        {"/proc/self/mem", "is an absolute path"},
        {"../../../../../../../../etc/passwd", "climbs out of the job's folder"},
        {"C:\\board\\x.gbr", "is an absolute path"},
        {"board.gbrjob", "is the job file itself"},
        {"./sub/../board.gbrjob", "is the job file itself"},
        {"link.gbr", "leads outside the job's folder"},
        {"", "is empty: it names no file"},
        {".", "names the job's folder itself, not a file in it"},
        {"sub/..", "names the job's folder itself, not a file in it"},
    };
    ASSERT_EQ(job.skipped_paths.size(), refused.size());
    ASSERT_EQ(job.skipped_reasons.size(), refused.size());
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(job.skipped_paths[i], refused[i].first);
        EXPECT_EQ(job.skipped_reasons[i].rfind(refused[i].second, 0), 0u) << job.skipped_reasons[i];
        EXPECT_NE(err.find("\"" + refused[i].first + "\" " + refused[i].second), std::string::npos) << err;
    }
    EXPECT_FALSE(job.has_profile);
    ASSERT_EQ(job.layers.size(), 3u);
    EXPECT_TRUE(job.layers[0].files.empty());
    ASSERT_EQ(job.layers[2].files.size(), 1u);
    EXPECT_TRUE(fs::equivalent(job.layers[2].files[0].path, inside));
}

// A job opened by its bare name (no folder part) lies in the current folder: a file it names that
// is missing is reported as missing, not as one leading outside the job's folder; the files that
// are there, and the folder's unlisted drill files, are read as for a job named with its folder.
TEST_F(Job_dir, AJobOpenedByItsBareNameReportsAMissingFileAsMissing) {
    const std::string top = write("top.gbr", "%FSLAX24Y24*%\nM02*\n");
    write("board-PTH.drl", "M48\nINCH\nT1C0.030\n%\nT1\nX1Y1\nM30\n");
    write("board.gbrjob", R"({"MaterialStackup": [{"Type": "Copper", "Name": "F.Cu"},
                                                 {"Type": "Dielectric", "Name": "core"},
                                                 {"Type": "Copper", "Name": "B.Cu"}],
      "FilesAttributes": [
        {"Path": "top.gbr", "FileFunction": "Copper,L1,Top"},
        {"Path": "missing.gbr", "FileFunction": "Copper,L2,Bot"},
        {"Path": "sub/missing.gbr", "FileFunction": "Profile,NP"}
      ]})");
    for (const std::string& name : {std::string("board.gbrjob"), dir_ + "/board.gbrjob"}) {
        SCOPED_TRACE(name);
        const fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        testing::internal::CaptureStderr();
        const Gbrjob job = Gbrjob_reader(name).read_gbrjob();
        const std::string err = testing::internal::GetCapturedStderr();
        fs::current_path(cwd);
        ASSERT_TRUE(job.ok);
        EXPECT_TRUE(job.skipped_paths.empty()) << job.skipped_reasons.front();
        EXPECT_EQ(job.missing_paths, (std::vector<std::string>{"missing.gbr", "sub/missing.gbr"}));
        EXPECT_NE(err.find("\"missing.gbr\" is missing"), std::string::npos) << err;
        EXPECT_EQ(err.find("outside"), std::string::npos) << err;
        ASSERT_EQ(job.layers.size(), 3u);
        ASSERT_FALSE(job.layers[0].files.empty());
        EXPECT_TRUE(fs::equivalent(job.layers[0].files[0].path, top));
        // The folder's drill file, which the job does not list, is found as well.
        bool drill = false;
        for (const Gbrjob_file& f : job.layers[1].files) drill = drill || f.job_path == "board-PTH.drl";
        EXPECT_TRUE(drill);
    }
}
