#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Writer.hxx>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "model.h"

namespace fs = std::filesystem;

namespace {

class Step_Loading : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvel-step-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "tmp");
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        Model::set_step_converter_path(STEP2STL_PROGRAM);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }
    // A 10 x 20 x 30 mm box written as a STEP file.
    std::string box_step() {
        const std::string path = (dir_ / "box.step").string();
        STEPControl_Writer writer;
        writer.Transfer(BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape(), STEPControl_AsIs);
        EXPECT_EQ(writer.Write(path.c_str()), IFSelect_RetDone);
        return path;
    }
    static V3d extent(const Model& m) {
        V3d lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
        for (const V3d& v : *m.loaded_vertices) {
            lo = V3d(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
            hi = V3d(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
        }
        return hi - lo;
    }
    bool temp_folder_empty() const { return fs::is_empty(dir_ / "tmp"); }

    fs::path dir_;
};

}  // namespace

TEST_F(Step_Loading, ABoxLoadsInMillimetresAndLeavesNoTemporaryFile) {
    testing::internal::CaptureStdout();
    const std::string step = box_step();
    testing::internal::GetCapturedStdout();
    Model m;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.load_model_file(step, false, false, false, false, true, 0.1, 0.5, "Z"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.file_path, step);
    EXPECT_EQ(m.loaded_vertices->size(), 3 * m.loaded_normals->size());
    EXPECT_GE(m.loaded_normals->size(), 12u);
    const V3d e = extent(m);
    EXPECT_NEAR(e.x, 10.0, 1e-6);
    EXPECT_NEAR(e.y, 20.0, 1e-6);
    EXPECT_NEAR(e.z, 30.0, 1e-6);
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(Step_Loading, TheUpAxisIsTurnedOntoZ) {
    testing::internal::CaptureStdout();
    const std::string step = box_step();
    testing::internal::GetCapturedStdout();
    struct Case {
        const char* axis;
        V3d extent;
    };
    for (const Case& c : {Case{"Y", V3d(10, 30, 20)}, Case{"-X", V3d(30, 20, 10)}}) {
        Model m;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(m.load_model_file(step, false, false, false, false, true, 0.1, 0.5, c.axis)) << c.axis;
        testing::internal::GetCapturedStdout();
        const V3d e = extent(m);
        EXPECT_NEAR(e.x, c.extent.x, 1e-6) << c.axis;
        EXPECT_NEAR(e.y, c.extent.y, 1e-6) << c.axis;
        EXPECT_NEAR(e.z, c.extent.z, 1e-6) << c.axis;
    }
}

TEST_F(Step_Loading, AFailedConversionReportsTheCodeAndEmptiesTheModel) {
    const std::string bad = (dir_ / "bad.step").string();
    std::ofstream(bad) << "not a step file\n";
    Model m;
    m.loaded_vertices->push_back(V3d(1, 2, 3));
    m.file_path = "old.stl";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m.load_model_file(bad, false, false, false, true, true, 0.1, 0.5, "Z"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error: could not convert " + bad + " to a mesh: the STEP converter failed, exit code 1: step2stl: "
                   "cannot read STEP file " + bad + "\n");
    EXPECT_TRUE(m.loaded_vertices->empty());
    EXPECT_EQ(m.file_path, "old.stl");
    EXPECT_TRUE(m.force_watertight);
    EXPECT_TRUE(temp_folder_empty());

    Model::set_step_converter_path((dir_ / "no-such-program").string());
    const std::string step = box_step();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m.load_model_file(step, false, false, false, false, true, 0.1, 0.5, "Z"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: could not convert " + step + " to a mesh: the STEP "
              "converter could not be started (" + (dir_ / "no-such-program").string() + ": No such file or directory)\n");
    EXPECT_TRUE(temp_folder_empty());
}
