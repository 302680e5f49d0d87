#include "persistence/project_container.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "byte_fixture.h"
#include "temp_dir.h"

// A stand-in root record of the current root class version.
struct Fake_Root {
    uint32_t version_read = 0;
    std::vector<double> values;
    bool operator==(const Fake_Root& o) const { return values == o.values; }
};
CEREAL_CLASS_VERSION(Fake_Root, 20)
void save(Output_Archive& ar, const Fake_Root& r, std::uint32_t) { put(ar, r.values); }
void load(Input_Archive& ar, Fake_Root& r, std::uint32_t version) {
    r.version_read = version;
    get(ar, r.values);
}

namespace {

std::string compressed(const std::string& raw, bool gzip) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, raw.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zlib_decompressed(const std::string& data) {
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                         data.size()),
              Z_OK);
    out.resize(size);
    return out;
}

const std::string archive_bytes = u32(20) + u64(2) + f64(1.5) + f64(-2);

struct Read_Outcome {
    bool ok = false;
    std::string error_text = "untouched";
    std::string printed;
    Fake_Root root;
};

Read_Outcome read_bytes(const std::string& file_bytes) {
    Read_Outcome r;
    testing::internal::CaptureStdout();
    try {
        r.ok = read_project_memory(file_bytes.data(), file_bytes.size(), [&](Input_Archive& ar) { get(ar, r.root); },
                                   r.error_text);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

TEST(Project_Container, WritesAZlibStreamWithMagicFormatNumberAndRootVersion) {
    Temp_Dir dir;
    const Fake_Root root{0, {1.5, -2}};
    std::string reason;
    ASSERT_TRUE(write_project_file(dir.file("p.korx"), [&](Output_Archive& ar) { put(ar, root); }, reason)) << reason;
    EXPECT_EQ(zlib_decompressed(read_file(dir.file("p.korx"))), "Korvel_Project_Ver_1021" + archive_bytes);

    Fake_Root back;
    std::string error_text;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(read_project_file(dir.file("p.korx"), [&](Input_Archive& ar) { get(ar, back); }, error_text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1021\n");
    EXPECT_EQ(back, root);
    EXPECT_EQ(back.version_read, 20u);
}

TEST(Project_Container, HeaderRules) {
    const struct {
        std::string name, file;
        bool ok;
        std::string error_text, printed;
    } cases[] = {
        {"gzip", compressed("Korvel_Project_Ver_1021" + archive_bytes, true), true, "untouched", "1021\n"},
        {"older magic", compressed("Korvel_Project_File" + archive_bytes, false), true, "untouched", ""},
        {"magics mixed", compressed("Korvel_Project_Vile" + archive_bytes, false), true, "untouched", ""},
        {"example format", compressed("Korvel_Project_Ver_850" + archive_bytes, false), true, "untouched", "850\n"},
        {"no digits", compressed("Korvel_Project_Ver_" + archive_bytes, false), true, "untouched", "0\n"},
        {"newer format", compressed("Korvel_Project_Ver_1022" + archive_bytes, false), false, newer_project_message,
         "1022\n"},
        {"overflowing format", compressed("Korvel_Project_Ver_99999999999" + archive_bytes, false), false,
         newer_project_message, "2147483647\n"},
        {"not compressed", "Korvel_Project_Ver_1021" + archive_bytes, false, not_a_project_message, ""},
        {"short header", compressed("Korvel_Project_Ve", false), false, not_a_project_message, ""},
        {"wrong magic", compressed("Korvel_Project_Xer_1021" + archive_bytes, false), false, not_a_project_message, ""},
        {"empty", "", false, empty_project_message, ""},
    };
    for (const auto& c : cases) {
        const Read_Outcome r = read_bytes(c.file);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.error_text, c.error_text) << c.name;
        EXPECT_EQ(r.printed, c.printed) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.root.values, (std::vector<double>{1.5, -2})) << c.name;
        }
    }
}

// The project must end where its data ends: a cut says how far it got and how far the value it
// was reading needed it to go, and bytes past the project's end (a wrong count or version read
// zeros as empty records, say) are damage, not a whole project.
TEST(Project_Container, DamagedArchiveSaysWhereTheProjectEnds) {
    const std::string full = "Korvel_Project_Ver_1021" + archive_bytes;
    std::string many = u32(20) + u64(5000);
    for (int i = 0; i < 5000; ++i) many += f64(i * 0.37);
    const std::string big = compressed("Korvel_Project_Ver_1021" + many, false);
    const std::string big_total = std::to_string(23 + many.size());
    const struct {
        std::string name, file, message_start, message_part;
    } cases[] = {
        {"archive cut inside a double", compressed(full.substr(0, full.size() - 3), false),
         "Damaged data: the project ends after " + std::to_string(full.size() - 3) + " of " +
             std::to_string(full.size()) + " bytes",
         ""},
        {"cut inside the list's count", compressed(full.substr(0, 23 + 4 + 5), false),
         "Damaged data: the project ends after 32 of 35 bytes", ""},
        {"compressed stream cut", big.substr(0, big.size() / 2), "Damaged data: the project ends after ",
         " of " + big_total + " bytes. The compressed data ends early"},
        {"compressed data damaged", big.substr(0, big.size() / 2) + std::string(200, 'x') + big.substr(big.size() / 2 + 200),
         "Damaged data: the project ends after ", " of " + big_total + " bytes. The compressed data is damaged ("},
        {"bytes after the end", compressed(full + std::string(5, 'x'), false),
         "Damaged data: 5 bytes after the end of the project", ""},
        {"zeros after the end", compressed(full + std::string(1000, '\0'), true),
         "Damaged data: 1000 bytes after the end of the project", ""},
    };
    for (const auto& c : cases) {
        std::string message = "no error";
        try {
            read_bytes(c.file);
        } catch (const cereal::Exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.message_part), std::string::npos) << c.name << ": " << message;
        if (c.message_part.empty()) {
            EXPECT_EQ(message, c.message_start) << c.name;
        }
    }
}

TEST(Project_Container, FailedSaveLeavesThePreviousProjectUntouched) {
    Temp_Dir dir;
    const std::string path = dir.file("p.korx");
    write_file(path, "previous project");
    std::string reason;
    EXPECT_FALSE(write_project_file(
        path, [](Output_Archive& ar) { put(ar, 1.0); throw cereal::Exception("disk full"); }, reason));
    EXPECT_EQ(reason, "disk full");
    EXPECT_EQ(read_file(path), "previous project");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // no temporary left

    EXPECT_FALSE(write_project_file(dir.file("missing/p.korx"), [](Output_Archive&) {}, reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;

    std::string error_text = "untouched";
    EXPECT_FALSE(read_project_file(dir.file("none.korx"), [](Input_Archive&) {}, error_text));
    EXPECT_EQ(error_text, "No such file or directory");
    error_text = "untouched";
    EXPECT_FALSE(read_project_file(dir.path.string(), [](Input_Archive&) {}, error_text));
    EXPECT_EQ(error_text, "It is a folder, not a project file");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(read_project_file(fifo, [](Input_Archive&) {}, error_text));  // never blocks in open()
    EXPECT_EQ(error_text, "It is not a regular file");
}

// A save renames a new file over its target: over a pipe, a socket, a device or a folder that
// would silently put a plain file in its place. Such targets are refused, also behind a link,
// and stay what they were.
TEST(Project_Container, SaveRefusesATargetThatIsNotARegularFile) {
    Temp_Dir dir;
    const std::string fifo = dir.file("pipe"), sock = dir.file("socket"), folder = dir.file("folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int sd = bound_socket(sock);
    ASSERT_GE(sd, 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.file("link-to-pipe").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("link-to-device").c_str()), 0);

    struct Case {
        std::string path, target;
        bool (*kind)(mode_t);
    } cases[] = {
        {fifo, fifo, [](mode_t m) { return S_ISFIFO(m); }},
        {sock, sock, [](mode_t m) { return S_ISSOCK(m); }},
        {folder, folder, [](mode_t m) { return S_ISDIR(m); }},
        {"/dev/null", "/dev/null", [](mode_t m) { return S_ISCHR(m); }},
        {dir.file("link-to-pipe"), fifo, [](mode_t m) { return S_ISFIFO(m); }},
        {dir.file("link-to-device"), "/dev/null", [](mode_t m) { return S_ISCHR(m); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_FALSE(write_project_file(c.path, [](Output_Archive& ar) { put(ar, 1.0); }, reason));
        EXPECT_EQ(reason, c.path + " is not a regular file");
        struct stat st;
        ASSERT_EQ(stat(c.target.c_str(), &st), 0);
        EXPECT_TRUE(c.kind(st.st_mode));
    }
    close(sd);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 5);  // nothing written beside
}

// The new file takes the permissions of the one it replaces, but never its set-user-id,
// set-group-id or sticky bits; a replaced link stays a link.
TEST(Project_Container, ReplacedFileKeepsOnlyItsPermissionBits) {
    Temp_Dir dir;
    const std::string path = dir.file("p.korx"), link = dir.file("link.korx");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    for (const std::string& target : {path, link}) {
        write_file(path, "previous project");
        ASSERT_EQ(chmod(path.c_str(), 07751), 0);
        std::string reason;
        ASSERT_TRUE(write_project_file(target, [](Output_Archive& ar) { put(ar, 1.0); }, reason)) << reason;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u) << target;
        EXPECT_NE(read_file(path), "previous project");
    }
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
