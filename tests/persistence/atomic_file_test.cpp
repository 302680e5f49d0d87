// The names beside a target of every writer: a pipe, a link, a user's file or another program's
// that look like private files never stop, redirect or lose a save, and only a private file that
// is provably an abandoned one of ours is removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "device_profile.h"
#include "gdal_interface/dxf_writer.h"
#include "gdal_interface/layer_export.h"
#include "layer.h"
#include "world.h"
#include "persistence/archive.h"
#include "persistence/atomic_file.h"
#include "persistence/device_profile_file.h"
#include "persistence/preferences.h"
#include "persistence/project_container.h"
#include "results_export.h"
#include "../kill_rounds.h"
#include "temp_dir.h"
#include "temporary_file.h"

namespace {

namespace fs = std::filesystem;

// A 1 x 1 inch layer at 100 dpi whose design file is one 0.2 inch pad, for the layer exports.
Layer pad_layer() {
    static const std::string pad = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.2*%\nD10*\nX6000Y6000D03*\nM02*\n";
    std::vector<uint8_t> pixels(100 * 100, 0);
    for (int r = 30; r < 50; ++r)
        for (int c = 50; c < 70; ++c) pixels[static_cast<size_t>(r) * 100 + c] = 1;
    Layer l(1, 1.0, 100, 100, 0.001, std::move(pixels), "", false, DXF_settings{}, Drill_settings{});
    l.source_bytes.assign(pad.begin(), pad.end());
    return l;
}

struct Writer {
    const char* name;
    std::function<bool(const std::string&)> write;  // true when the target was written
};

const Writer writers[] = {
    {"write_file_atomically",
     [](const std::string& p) {
         std::string r;
         return write_file_atomically(p, [](std::ostream& os) { os << "new contents " << std::string(4096, 'x'); }, r);
     }},
    {"project", [](const std::string& p) {
         std::string r;
         return write_project_file(p, [](Output_Archive&) {}, r);
     }},
    {"device profile", [](const std::string& p) {
         std::string r;
         Device_Profile profile;
         profile.device_profile_active = true;  // only an enabled profile is written
         return store_device_profile(profile, p, r);
     }},
    {"preferences", [](const std::string& p) {
         std::string r;
         return write_preferences_to(p, r);
     }},
    {"results export", [](const std::string& p) {
         write_results_export(p, Export_Content(), Export_Options());
         return true;
     }},
    {"DXF", [](const std::string& p) { return store_polys_as_dxf(p, {}, {}); }},
    {"layer PNG", [](const std::string& p) { return save_layer_as_png(pad_layer(), p).ok; }},
    {"Gerber export", [](const std::string& p) {
         const World world(0, 1, 0, 1, 100, false);
         return export_layer_as_gerber(pad_layer(), p, std::string(KORVEL_BINARY_DIR) + "/gerber_converter", &world).ok;
     }},
};

// Whether the writer wrote the target; a writer that throws did not.
bool writes(const Writer& w, const std::string& target) {
    try {
        return w.write(target);
    } catch (...) {
        return false;
    }
}

// Runs a writer in a child, so that a writer that hangs fails the test instead of stopping it.
// Gives the child's exit status (0: written), or -1 when it did not end within the time.
int run_with_deadline(const Writer& w, const std::string& target) {
    const pid_t child = fork();
    if (child == 0) _exit(writes(w, target) ? 0 : 1);
    // Generous for a busy machine; a blocked open never ends at all.
    for (int tries = 0; tries < 3000; ++tries) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

}  // namespace

// Every writer finishes beside a pipe, a link and files of the private pattern that are not its
// own (a user's, another program's, one just made), and leaves each of them as it was.
TEST(AtomicFile, NoNameBesideTheTargetStopsOrRedirectsAnyWriter) {
    for (const Writer& w : writers) {
        Temp_Dir dir;
        const std::string target = dir.file("r.out");
        const std::string victim = dir.file("victim");
        write_file(victim, "the user's other file");
        write_file(target, "previous");
        const std::string fifo = target + ".tmp-korvel-FIFO01", link = target + ".tmp-korvel-LINK01",
                          fresh = target + ".tmp-korvel-Fresh1", user = target + ".tmp-backup",
                          other = target + ".tmp-Ab12Cd", other_fifo = target + ".tmp-Cd34Ef";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(other_fifo.c_str(), 0600), 0);
        fs::create_symlink(victim, link);
        write_file(fresh, "half written by a writer this instant");
        write_file(user, "the user's backup");
        write_file(other, "another program's half-written file");
        EXPECT_EQ(run_with_deadline(w, target), 0) << w.name;
        EXPECT_NE(read_file(target), "previous") << w.name;
        EXPECT_TRUE(fs::is_fifo(fifo)) << w.name;
        EXPECT_TRUE(fs::is_fifo(other_fifo)) << w.name;
        EXPECT_TRUE(fs::is_symlink(link)) << w.name;
        EXPECT_EQ(read_file(victim), "the user's other file") << w.name;
        EXPECT_EQ(read_file(fresh), "half written by a writer this instant") << w.name;
        EXPECT_EQ(read_file(user), "the user's backup") << w.name;
        EXPECT_EQ(read_file(other), "another program's half-written file") << w.name;
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir.path)) entries += !e.path().empty();
        EXPECT_EQ(entries, 8u) << w.name;  // nothing of the write itself is left over
    }
}

// A private file of ours that nobody holds and that is old enough is the remains of a killed
// write: the next write removes it. One still held by a live writer, one with a second name and
// one written this instant are kept.
TEST(AtomicFile, OnlyAbandonedPrivateFilesAreRemoved) {
    Temp_Dir dir;
    const std::string target = dir.file("p.korx");
    const std::string abandoned = target + ".tmp-korvel-Aband1", held = target + ".tmp-korvel-Held01",
                      linked = target + ".tmp-korvel-Hard01", second = dir.file("second name");
    write_file(abandoned, "left by a kill");
    write_file(held, "being written");
    write_file(linked, "also somewhere else");
    ASSERT_EQ(::link(linked.c_str(), second.c_str()), 0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = ::open(held.c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Old enough by the file system's own clock: its change time lies some seconds back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string just_now = target + ".tmp-korvel-JustNw";
    write_file(just_now, "made this instant");
    std::string reason;
    ASSERT_TRUE(write_file_atomically(target, [](std::ostream& os) { os << "saved"; }, reason)) << reason;
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(linked));
    EXPECT_TRUE(fs::exists(just_now));
    EXPECT_EQ(read_file(target), "saved");
    (void)!::write(done[1], &c, 1);
    waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// A write killed while it writes leaves no file at all: the contents have no name until they
// are complete.
TEST(AtomicFile, AKilledWriteLeavesNothingBehind) {
    Temp_Dir dir;
    const std::string target = dir.file("t.csv");
    write_file(target, "previous");
    int writing[2];
    ASSERT_EQ(pipe(writing), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::string r;
        write_file_atomically(target, [&](std::ostream& os) {
            os << std::string(1 << 20, 'x');
            os.flush();
            char c = 1;
            (void)!::write(writing[1], &c, 1);
            pause();
        }, r);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(writing[0], &c, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(read_file(target), "previous");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) entries += !e.path().empty();
    EXPECT_EQ(entries, 1u);
    ::close(writing[0]);
    ::close(writing[1]);
}

// A pipe as the lock file of a temporary folder never holds the start-up clean-up up, and marks
// the folder as not one of ours.
TEST(TemporaryFolder, APipeAsTheLockFileIsPassedOver) {
    Temp_Dir dir;
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    const std::string folder = dir.file("KorvelFifo01");
    fs::create_directory(folder);
    ASSERT_EQ(mkfifo((folder + "/.korvel-lock").c_str(), 0600), 0);
    const pid_t child = fork();
    if (child == 0) {
        remove_abandoned_temporary_folders();
        _exit(0);
    }
    int status = -1;
    for (int tries = 0; tries < 3000 && waitpid(child, &status, WNOHANG) != child; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(folder));
    if (previous) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// In a sticky folder others may write to, a link that belongs neither to the user nor to the
// folder's owner is not followed by any save (another user may have planted it towards a file
// of the user's); the user's own links, and the folder owner's, are followed as ever.
TEST(AtomicFile, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    Temp_Dir dir;
    const std::string shared = dir.file("shared"), victim = dir.file("victim");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(victim, "the user's file");
    const std::string planted = shared + "/r.csv", own = shared + "/mine.csv";
    fs::create_symlink(victim, planted);
    fs::create_symlink(victim, own);
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::lchown(planted.c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "no rights to give a link to another user here";
    for (const Writer& w : writers) {
        EXPECT_NE(run_with_deadline(w, planted), 0) << w.name;
        EXPECT_EQ(read_file(victim), "the user's file") << w.name;
        EXPECT_TRUE(fs::is_symlink(planted)) << w.name;
    }
    std::string reason;
    EXPECT_FALSE(write_file_atomically(planted, [](std::ostream& os) { os << "x"; }, reason));
    EXPECT_EQ(reason, planted + " is a link another user made in a shared folder: it is not followed");
    // The user's own link is followed: the file it names is replaced, the link stays.
    EXPECT_TRUE(write_file_atomically(own, [](std::ostream& os) { os << "saved"; }, reason)) << reason;
    EXPECT_EQ(read_file(victim), "saved");
    EXPECT_TRUE(fs::is_symlink(own));
    // Outside a sticky folder the other user's link is the folder owner's business: followed.
    const std::string plain = dir.file("plain.csv");
    fs::create_symlink(victim, plain);
    ASSERT_EQ(::lchown(plain.c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(write_file_atomically(plain, [](std::ostream& os) { os << "again"; }, reason)) << reason;
    EXPECT_EQ(read_file(victim), "again");

    // Wherever the planted link stands on the way, it is not followed: reached through the
    // user's own link, as a folder of the path, or as such a folder reached through the user's
    // own link to it; also by a relative name.
    const std::string victim_folder = dir.file("victim folder"), planted_folder = shared + "/drop";
    fs::create_directory(victim_folder);
    fs::create_symlink(victim_folder, planted_folder);
    ASSERT_EQ(::lchown(planted_folder.c_str(), other, static_cast<gid_t>(-1)), 0);
    const std::string own_to_planted = dir.file("mine-to-planted.csv"), own_to_folder = dir.file("my folder");
    fs::create_symlink(planted, own_to_planted);
    fs::create_symlink(planted_folder, own_to_folder);
    write_file(victim, "the user's file");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path);
    for (const std::string& path : {own_to_planted, planted_folder + "/r.csv", own_to_folder + "/r.csv",
                                    std::string("my folder/../shared/drop/r.csv"), std::string("mine-to-planted.csv")}) {
        SCOPED_TRACE(path);
        for (const Writer& w : writers) EXPECT_NE(run_with_deadline(w, path), 0) << w.name;
        EXPECT_FALSE(write_file_atomically(path, [](std::ostream& os) { os << "x"; }, reason));
        EXPECT_NE(reason.find(path + " leads through " + shared + "/"), std::string::npos) << reason;
        EXPECT_NE(reason.find(", a link another user made in a shared folder: it is not followed"), std::string::npos)
            << reason;
    }
    fs::current_path(cwd);
    EXPECT_EQ(read_file(victim), "the user's file");
    EXPECT_TRUE(fs::is_empty(victim_folder));
}

// On a full disk (a file-size limit that fails writes as a full disk does) every writer fails,
// keeps the previous file and leaves nothing of its own beside it.
TEST(AtomicFile, EveryWriterOnAFullDiskKeepsThePreviousFile) {
    for (const Writer& w : writers) {
        Temp_Dir dir;
        const std::string target = dir.file("r.out");
        write_file(target, "previous");
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16, 16};  // below the smallest file any writer makes
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(writes(w, target) ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << w.name;
        EXPECT_EQ(read_file(target), "previous") << w.name;
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir.path)) entries += !e.path().empty();
        EXPECT_EQ(entries, 1u) << w.name;
    }
}

// A temporary copy that a full disk cuts off is refused with the reason and leaves neither a
// file nor its folder behind.
TEST(TemporaryFile, AFullDiskGivesTheReasonAndLeavesNothing) {
    Temp_Dir dir;
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const Temporary_file copy(std::string(1 << 20, 'x'), error);
        _exit(copy.path.empty() && error.find("File too large") != std::string::npos ? 3 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_TRUE(fs::is_empty(dir.path));
    if (previous) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// Every writer killed at random moments leaves the previous file or the complete new one, and no
// copy of the contents beside it (the contents have no name until they are complete).
TEST(AtomicFile, EveryWriterKilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    const int kills = std::getenv("KORVEL_WRITER_KILLS") ? std::atoi(std::getenv("KORVEL_WRITER_KILLS")) : 20;
    std::mt19937 rng(23);
    for (const Writer& w : writers) {
        Temp_Dir reference_dir, dir;
        const std::string reference = reference_dir.file("r.out"), target = dir.file("r.out");
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(run_with_deadline(w, reference), 0) << w.name;
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        const std::string complete = read_file(reference);
        write_file(target, "previous");
        int left = 0;
        const int killed = kill_at_random_moments(
            kills, rng, took + 1000, [&] { return writes(w, target); },
            [&](int round) {
                const std::string now = read_file(target);
                // The preferences and device files carry no time; a project or export written
                // twice is the same bytes.
                ASSERT_TRUE(now == "previous" || now == complete) << w.name << " round " << round;
                // Beside it at most private files, named an instant before their rename: never
                // anything else.
                size_t entries = 0;
                for (const auto& e : fs::directory_iterator(dir.path)) {
                    const std::string name = e.path().filename().string();
                    if (name == "r.out") continue;
                    ++entries;
                    ASSERT_EQ(name.rfind("r.out.tmp-korvel-", 0), 0u) << w.name << " round " << round;
                }
                left += entries > 0;
            });
        EXPECT_GE(killed, kills) << w.name;
        // Once they are old enough the next write removes them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        ASSERT_EQ(run_with_deadline(w, target), 0) << w.name;
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir.path)) entries += !e.path().empty();
        EXPECT_EQ(entries, 1u) << w.name;
        std::cout << w.name << ": " << killed << " kills, " << left << " rounds with a private file left until the next write" << std::endl;
    }
}

// At the target of every writer: a pipe or a socket is refused and stays what it was; a file
// keeps its permissions; a link stays and the file it names is replaced; a user's file named
// like a writer's scratch file ("<target>.partial") is left alone.
TEST(AtomicFile, EveryWriterRefusesSpecialTargetsAndKeepsModesLinksAndNeighbours) {
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        Temp_Dir dir;
        const std::string fifo = dir.file("pipe"), sock = dir.file("s"), file = dir.file("r.out"),
                          link = dir.file("link.out"), partial = file + ".partial";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const int sd = bound_socket(sock);
        ASSERT_GE(sd, 0);
        EXPECT_NE(run_with_deadline(w, fifo), 0);
        EXPECT_NE(run_with_deadline(w, sock), 0);
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(fs::is_socket(sock));
        ::close(sd);

        write_file(file, "previous");
        write_file(partial, "the user's own file");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        fs::create_symlink("r.out", link);
        EXPECT_EQ(run_with_deadline(w, link), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(read_file(file), "previous");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(read_file(partial), "the user's own file");
    }
    // The message names the target and why.
    Temp_Dir dir;
    const std::string fifo = dir.file("pipe.gbr");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const World world(0, 1, 0, 1, 100, false);
    testing::internal::CaptureStdout();
    const Export_result r =
        export_layer_as_gerber(pad_layer(), fifo, std::string(KORVEL_BINARY_DIR) + "/gerber_converter", &world);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Cannot export " + fifo + ": " + fifo + " is not a regular file");
}

// Two writes of one target at the same moment both succeed, each whole: the target is one of
// the two complete files, and nothing else is left beside it.
TEST(AtomicFile, TwoWritesOfOneTargetAtOnceBothSucceed) {
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        Temp_Dir reference_dir, dir;
        ASSERT_EQ(run_with_deadline(w, reference_dir.file("r.out")), 0);
        const std::string complete = read_file(reference_dir.file("r.out")), target = dir.file("r.out");
        int failed = 0;
        for (int pair = 0; pair < 16; ++pair) {
            pid_t children[2];
            for (pid_t& c : children) {
                c = fork();
                if (c == 0) {
                    const int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, 1);
                    _exit(writes(w, target) ? 0 : 1);
                }
            }
            for (pid_t c : children) {
                int status = 0;
                waitpid(c, &status, 0);
                failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            }
            ASSERT_EQ(read_file(target), complete) << "pair " << pair;
            size_t entries = 0;
            for (const auto& e : fs::directory_iterator(dir.path)) entries += !e.path().empty();
            ASSERT_EQ(entries, 1u) << "pair " << pair;
        }
        EXPECT_EQ(failed, 0);
    }
}

// The file system takes names of up to 255 bytes: so does every writer, whose private file
// beside the target gets a shortened name (cut at a character's start) instead of one too long.
// Its leftovers after a kill are still found and removed by the next write.
TEST(AtomicFile, EveryWriterTakesTheLongestNamesTheFileSystemTakes) {
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        Temp_Dir dir;
        for (const size_t length : {237u, 238u, 244u, 250u, 255u}) {
            // Two-byte characters, so that a cut in the middle of one would show.
            std::string name(length % 2, 'a');
            while (name.size() < length) name += "\xc3\xa4";
            const std::string target = dir.file(name);
            write_file(target, "previous");
            EXPECT_EQ(run_with_deadline(w, target), 0) << length;
            EXPECT_NE(read_file(target), "previous") << length;
            fs::remove(target);
        }
        EXPECT_NE(run_with_deadline(w, dir.file(std::string(256, 'a'))), 0);
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
    // An abandoned private file of a long target (named as a write names it) goes with the next.
    Temp_Dir dir;
    const std::string name(250, 'b'), target = dir.file(name);
    const std::string abandoned = dir.file(name.substr(0, 255 - 18) + ".tmp-korvel-Aband1");
    write_file(abandoned, "left by a kill");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::string reason;
    ASSERT_TRUE(write_file_atomically(target, [](std::ostream& os) { os << "saved"; }, reason)) << reason;
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(read_file(target), "saved");
}
