// Gerber job files (".gbrjob", JSON): the stack-up layers, top first, with the Gerber and
// drill files that belong to each, and the board outline. Drill files in the job's own folder
// that the job does not list are added as drills through the whole board.
#pragma once

#include <string>
#include <vector>

struct Gbrjob_file {
    std::string path;           // folder + job_path, or job_path when it is absolute
    std::string job_path;       // "Path" as the job writes it
    std::string file_function;  // e.g. Copper,L1,Top
    bool positive = true;
    bool is_drill = false;
    bool plated = true;
    int span_from = 0;
    int span_to = 0;
    std::vector<std::string> fields;  // parts of file_function while reading; empty in layers
};

struct Gbrjob_layer {
    std::string name, type, material;
    double thickness = 0.0;     // millimetres, as the job gives it
    double permittivity = 0.0;
    bool is_copper = false;
    bool is_dielectric = false;
    std::vector<Gbrjob_file> files;
};

struct Gbrjob {
    std::vector<Gbrjob_layer> layers;
    std::string profile_path;
    bool has_profile = false;
    bool ok = false;
    // False for a job without "FilesAttributes": its stack-up is kept, its files must be added.
    bool lists_files = true;
    // Why the job was not read, in words for the window (empty when nothing more is known).
    std::string error;
    // "Path" values that are no file of the job's own folder (absolute, climbing out with
    // "..", the job itself) or no regular file: reported and left out, each with its reason.
    std::vector<std::string> skipped_paths, skipped_reasons;
    // "Path" values of the job's folder where there is no file: reported; their layers get no
    // design from them.
    std::vector<std::string> missing_paths;
};

struct Drill_span {
    bool is_drill = false;
    bool plated = true;
    int from = 0;
    int to = 0;
};

class Gbrjob_reader {
public:
    explicit Gbrjob_reader(std::string job_path);
    // Never throws; failures leave `ok` false with a line on standard error.
    Gbrjob read_gbrjob();
    void add_unlisted_drill_files(Gbrjob& job, const std::vector<Gbrjob_file>& entries, int copper_count,
                                  const std::vector<size_t>& copper, const std::vector<size_t>& dielectric);
    std::string path;
    std::string folder;

private:
    // Why a job's "Path" (resolved to `resolved`) is not read; empty when it names a file
    // inside the job's folder.
    std::string job_path_refusal(const std::string& job_path, const std::string& resolved) const;
};

// True when the job's relative "Path" stays inside the job's folder ('/' and '\\' both separate).
bool job_path_inside_folder(const std::string& job_path);
// The file a job's "Path" names: relative to the job's folder unless absolute; backslash
// separators are read as '/' when the path as written names no file.
std::string resolve_job_path(const std::string& folder, const std::string& job_path);

// For a job that names no layer files: what the user is told (the stack-up kept, the copper
// layers whose files are to be added, top first); empty for a job with its files.
std::string gbrjob_files_to_add(const Gbrjob& job);
// The board's thickness the job states (the sum of its stack-up's layers), millimetres; 0 when
// it states none.
double gbrjob_board_thickness(const Gbrjob& job);

Drill_span parse_drill_span(const std::vector<std::string>& fields, int copper_count);
std::vector<std::string> split_and_trim(const std::string& text, char separator);
