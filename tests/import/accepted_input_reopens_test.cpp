// Whatever a reader accepts into a project, the project opens again with: random valid and
// damaged inputs of each reader, and every one accepted built into a stack-up that is saved,
// loaded back and compared as the archive holds it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../persistence/temp_dir.h"
#include "cube_overworld.h"
#include "import/gbrjob.h"
#include "import/gbrjob_world.h"
#include "persistence/project_limits.h"
#include "persistence/root_archive.h"

namespace {

std::string archive_bytes(const Cube_Overworld& w) {
    std::ostringstream os;
    {
        Output_Archive ar(os);
        put(ar, w);
    }
    return os.str();
}

// Saves the stack-up as a project at `path` and loads it back: why that fails or where the two
// archives part, or empty when the project comes back as it was saved.
std::string reopen_difference(const World& stackup, const std::string& path) {
    const Cube_Overworld world(stackup);
    std::string reason, error, saved_bytes, loaded_bytes;
    testing::internal::CaptureStdout();
    bool saved = false;
    std::unique_ptr<Cube_Overworld> back;
    try {
        saved = save_project_file(world, path, reason);
        if (saved) back = load_project_file(path, error, false);
        if (back) saved_bytes = archive_bytes(world), loaded_bytes = archive_bytes(*back);
    } catch (const std::exception& e) {
        error = e.what();
    }
    testing::internal::GetCapturedStdout();
    if (!saved) return "not saved: " + reason;
    if (!back) return "not loaded: " + error;
    if (saved_bytes != loaded_bytes) return "loaded back different";
    return {};
}

// A number a job may state: mostly what boards have, often beyond what any board has.
std::string job_number(std::mt19937& rng, const std::vector<std::string>& valid, const std::vector<std::string>& damaged) {
    std::uniform_int_distribution<int> pick(0, 9);
    const int k = pick(rng);
    if (k < 5) return valid[std::uniform_int_distribution<size_t>(0, valid.size() - 1)(rng)];
    if (k < 8) return damaged[std::uniform_int_distribution<size_t>(0, damaged.size() - 1)(rng)];
    // Anywhere from 1e-12 to 1e12, either sign.
    const double v = std::pow(10.0, std::uniform_real_distribution<double>(-12, 12)(rng)) * (pick(rng) == 0 ? -1 : 1);
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

}  // namespace

TEST(AcceptedInputReopens, GerberJobStackUps) {
    Temp_Dir dir;
    const std::vector<std::string> thickness_ok = {"0.035", "1.51", "\"0.2\"", "0", "0.0254", "2539.9"};
    const std::vector<std::string> thickness_bad = {"3000", "1e308", "1e-9", "-0.1", "2540.1", "0.0000253", "\"1e300\""};
    const std::vector<std::string> permittivity_ok = {"4.5", "3.3", "1", "0", "99999"};
    const std::vector<std::string> permittivity_bad = {"-3", "0.5", "1e6", "1e300"};
    const char* types[] = {"Copper", "Dielectric", "SolderMask", "Legend", "SolderPaste", "Unknown"};
    int accepted = 0, refused = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        std::string json = "{\"FilesAttributes\": [], ";
        if (seed % 10 == 0) {
            // EAGLE's form: a board thickness shared by the dielectrics.
            json += "\"GeneralSpecs\": {\"LayerNumber\": " + std::to_string(1 + rng() % 8) +
                    ", \"BoardThickness\": " + job_number(rng, thickness_ok, thickness_bad) + "}}";
        } else {
            json += "\"MaterialStackup\": [";
            const int layers = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < layers; ++i) {
                json += std::string(i ? ", " : "") + "{\"Type\": \"" + types[rng() % 6] + "\", \"Name\": \"L" +
                        std::to_string(i) + "\"";
                if (rng() % 4) json += ", \"Thickness\": " + job_number(rng, thickness_ok, thickness_bad);
                if (rng() % 2) json += ", \"DielectricConstant\": " + job_number(rng, permittivity_ok, permittivity_bad);
                json += "}";
            }
            json += "]}";
        }
        const std::string path = dir.file("board.gbrjob");
        write_file(path, json);
        testing::internal::CaptureStderr();
        const Gbrjob job = Gbrjob_reader(path).read_gbrjob();
        testing::internal::GetCapturedStderr();
        if (!job.ok) {
            ++refused;
            continue;
        }
        ++accepted;
        const World stackup = build_world_from_gerber_job(job, 50.0);
        // The reader's own checks suffice: nothing is left for the stack-up's last check.
        EXPECT_EQ(project_limits::world_refusal(stackup), "") << json;
        EXPECT_EQ(reopen_difference(stackup, dir.file("job.korx")), "") << json;
    }
    // Both sides of the limits were met.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 50);
}

// The job of the report: one dielectric of 3 000 mm (and of 1e308 mm and 1e-9 mm) is refused when
// the job is read, naming the layer and the limit.
TEST(AcceptedInputReopens, GerberJobThicknessBeyondTheLimitsIsRefusedWhenRead) {
    Temp_Dir dir;
    const std::string path = dir.file("board.gbrjob");
    for (const char* mm : {"3000", "1e308", "1e-9"}) {
        write_file(path, std::string("{\"FilesAttributes\": [], \"MaterialStackup\": [{\"Type\": \"Copper\"}, "
                                     "{\"Type\": \"Dielectric\", \"Name\": \"core\", \"Thickness\": ") +
                             mm + "}, {\"Type\": \"Copper\"}]}");
        const Gbrjob job = Gbrjob_reader(path).read_gbrjob();
        EXPECT_FALSE(job.ok) << mm;
        EXPECT_EQ(job.error.rfind("stack-up layer \"core\": a layer thickness of ", 0), 0u) << job.error;
        EXPECT_NE(job.error.find("(limit on layer thickness: 0 or 1e-06 to 100)"), std::string::npos) << job.error;
        EXPECT_EQ(gbrjob_board_thickness(job), 0.0) << mm;
    }
}
