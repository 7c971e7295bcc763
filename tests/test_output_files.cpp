// The seven files put in place as one set: whatever fails or stops a run, and whenever, the
// folder holds exactly the earlier seven or exactly the new seven, and nothing else.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/network_writers.h"
#include "core/output_files.h"
#include "core/pipeline.h"
#include "core/program_settings.h"
#include "spearman/rank_transform.h"
#include "tests/folder_runs.h"

namespace fs = std::filesystem;
using namespace folder_runs;

namespace {

const char* const data_text = "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\n";
const char* const counts = "2 6";
const char* const dialogue = "How many variables?\n\nHow many observations?\n\n";

std::vector<std::string> names_of(const program_settings& settings)
{
    std::vector<std::string> names;
    for (const char* suffix : output_file_suffixes)
        names.push_back(std::string(settings.name) + suffix);
    return names;
}

// data.txt and the files of an earlier run: file f when bit f of `chosen` is set.
std::map<std::string, std::string> earlier_files(const program_settings& settings, int chosen = 0x7f)
{
    std::map<std::string, std::string> files = {{"data.txt", data_text}};
    const std::vector<std::string> names = names_of(settings);
    for (int f = 0; f < output_file_count; f++)
        if (chosen & (1 << f))
            files[names[f]] = "earlier " + names[f] + "\n";
    return files;
}

pipeline core_functions()
{
    pipeline functions{};
    set_core_pipeline(functions);
    functions.rank_transform = rank_transform;
    return functions;
}

// What one call of each file operation does in a case: fail, or stop the run right after it.
struct seam_plan {
    int failing_rename = 0;         // 1-based count of the rename call that fails; 0: none
    int stop_after_rename = 0;      // SIGTERM right after this rename call
    int stop_after_create = 0;      // SIGTERM right after this creation of a new file
    bool without_links = false;     // a file system without hard links
    int renames = 0;
    int creates = 0;
};

seam_plan plan;

int planned_rename(const char* from, const char* to)
{
    if (++plan.renames == plan.failing_rename) {
        errno = EBUSY;
        return -1;
    }
    const int result = system_file_calls.rename(from, to);
    if (plan.renames == plan.stop_after_rename)
        raise(SIGTERM);
    return result;
}

int planned_link(const char* existing, const char* new_name)
{
    if (plan.without_links) {
        errno = EPERM;
        return -1;
    }
    return system_file_calls.link(existing, new_name);
}

int planned_create(const char* name)
{
    const int descriptor = system_file_calls.create_new_file(name);
    if (++plan.creates == plan.stop_after_create)
        raise(SIGTERM);
    return descriptor;
}

pipeline planned_functions(const seam_plan& chosen)
{
    plan = chosen;
    pipeline functions = core_functions();
    functions.file_system = {planned_create, planned_link, planned_rename};
    return functions;
}

// The seven files of a completed run, from a folder of its own.
std::map<std::string, std::string> new_files(const program_settings& settings)
{
    const fs::path folder = make_folder({{"data.txt", data_text}});
    const run_outcome completed = run_here(settings, core_functions(), folder, counts);
    fs::remove_all(folder);
    std::map<std::string, std::string> files = completed.after.files;
    EXPECT_EQ(completed.exit_status, 0);
    EXPECT_EQ(files.size(), 1u + output_file_count);
    return files;
}

// The rename calls that file f takes: without hard links an earlier file is first moved aside,
// then the new one takes its name; with them, one.
int renames_of_file(int f, int present, bool without_links)
{
    return without_links && (present & (1 << f)) ? 2 : 1;
}

int renames_of_set(int present, bool without_links)
{
    int total = 0;
    for (int f = 0; f < output_file_count; f++)
        total += renames_of_file(f, present, without_links);
    return total;
}

// The file whose step the k-th rename call is.
int file_of_rename(int k, int present, bool without_links)
{
    for (int f = 0; f < output_file_count; f++) {
        k -= renames_of_file(f, present, without_links);
        if (k <= 0)
            return f;
    }
    return -1;
}

}  // namespace

TEST(output_files, a_replacement_step_that_fails_puts_every_earlier_file_back)
{
    for (const program_settings& settings : program_table) {
        const std::map<std::string, std::string> replaced = new_files(settings);
        const std::vector<std::string> names = names_of(settings);
        for (const bool without_links : {false, true})
            for (const int chosen : {0x7f, 0x25, 0x00}) {
                const std::map<std::string, std::string> earlier = earlier_files(settings, chosen);
                const int total = renames_of_set(chosen, without_links);
                // One past the last step the run completes: the count of steps is right.
                for (int k = 1; k <= total + 1; k++) {
                    SCOPED_TRACE(std::string(settings.name) + (without_links ? ", without hard links" : "") +
                                 ", earlier files " + std::to_string(chosen) + ", rename " + std::to_string(k) +
                                 " fails");
                    seam_plan chosen_plan;
                    chosen_plan.failing_rename = k;
                    chosen_plan.without_links = without_links;
                    const fs::path folder = make_folder(earlier);
                    const run_outcome run = run_here(settings, planned_functions(chosen_plan), folder, counts);
                    fs::remove_all(folder);
                    EXPECT_TRUE(run.after.folders.empty());
                    if (k > total) {
                        EXPECT_EQ(run.exit_status, 0);
                        EXPECT_EQ(run.after.files, replaced);
                        continue;
                    }
                    const int failing = file_of_rename(k, chosen, without_links);
                    EXPECT_EQ(run.exit_status, 1);
                    EXPECT_EQ(run.messages,
                              std::string(settings.name) + ": " + names[failing] + ": Device or resource busy\n");
                    EXPECT_EQ(run.console.find("End time: "), std::string::npos);
                    EXPECT_EQ(run.after.files, earlier);
                }
            }
    }
}

TEST(output_files, a_folder_made_at_a_name_during_the_run_leaves_the_earlier_set)
{
    // Nothing at the third name when the run starts; another program puts a folder there while it
    // computes.
    const program_settings& settings = *find_program_settings("Malidor");
    const std::string blocked = names_of(settings)[2];
    const std::map<std::string, std::string> earlier = earlier_files(settings, 0x7f & ~(1 << 2));
    pipeline functions = core_functions();
    functions.combine_partials[1] = [](int, int, std::vector<double>&, const std::vector<double>&, std::ostream&) {
        mkdir("Malidor_network_0.001.sif", 0777);
    };
    const fs::path folder = make_folder(earlier);
    const run_outcome run = run_here(settings, functions, folder, counts);
    fs::remove_all(folder);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.messages, "Malidor: " + blocked + ": Is a directory\n");
    EXPECT_EQ(run.after.files, earlier);
    EXPECT_EQ(run.after.folders, std::vector<std::string>{blocked});
}

TEST(output_files, a_stop_during_the_replacement_takes_effect_with_the_new_set_in_place)
{
    for (const program_settings& settings : program_table) {
        const std::map<std::string, std::string> replaced = new_files(settings);
        for (const bool without_links : {false, true})
            for (const int chosen : {0x7f, 0x52}) {
                const int total = renames_of_set(chosen, without_links);
                for (int k = 1; k <= total; k++) {
                    SCOPED_TRACE(std::string(settings.name) + (without_links ? ", without hard links" : "") +
                                 ", earlier files " + std::to_string(chosen) + ", stopped after rename " +
                                 std::to_string(k));
                    seam_plan chosen_plan;
                    chosen_plan.stop_after_rename = k;
                    chosen_plan.without_links = without_links;
                    const fs::path folder = make_folder(earlier_files(settings, chosen));
                    const run_outcome run = run_in_child(settings, planned_functions(chosen_plan), folder, counts);
                    fs::remove_all(folder);
                    EXPECT_EQ(run.stop_signal, SIGTERM) << "the run ends as stopped";
                    EXPECT_EQ(run.after.files, replaced);
                    EXPECT_TRUE(run.after.folders.empty());
                }
            }
    }
}

TEST(output_files, a_stop_right_after_a_temporary_is_created_leaves_none)
{
    for (const program_settings& settings : program_table)
        for (int k = 1; k <= output_file_count; k++) {
            SCOPED_TRACE(std::string(settings.name) + ", stopped after creating temporary " + std::to_string(k));
            seam_plan chosen_plan;
            chosen_plan.stop_after_create = k;
            const std::map<std::string, std::string> earlier = earlier_files(settings);
            const fs::path folder = make_folder(earlier);
            const run_outcome run = run_in_child(settings, planned_functions(chosen_plan), folder, counts);
            fs::remove_all(folder);
            EXPECT_EQ(run.stop_signal, SIGTERM);
            EXPECT_EQ(run.after.files, earlier);
        }
}

namespace {

int stop_signal_of_case = 0;
bool ignored_from_the_start = false;

// The network writers stop their own run with the case's signal, as kill or the system would,
// once all seven temporaries exist.
void networks_stopped(int num_variables, int num_observations, const double* z_values, const std::vector<double>& m,
                      std::ostream* const* outputs, const std::vector<std::string>& labels,
                      const program_settings& settings)
{
    raise(stop_signal_of_case);
    write_network_files(num_variables, num_observations, z_values, m, outputs, labels, settings);
}

void ignore_the_case_signal()
{
    if (ignored_from_the_start)
        signal(stop_signal_of_case, SIG_IGN);
}

}  // namespace

TEST(output_files, every_signal_that_ends_the_program_removes_the_temporaries)
{
    // SIGXFSZ from another process stops the run too; the program's own file-size limit is a
    // failed write (the end-to-end tests).
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS};
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        signals.push_back(s);
    for (const program_settings& settings : program_table) {
        const std::map<std::string, std::string> earlier = earlier_files(settings);
        pipeline functions = core_functions();
        functions.write_network_files = networks_stopped;
        for (const int signal_number : signals) {
            SCOPED_TRACE(std::string(settings.name) + ", " + strsignal(signal_number));
            stop_signal_of_case = signal_number;
            ignored_from_the_start = false;
            const fs::path folder = make_folder(earlier);
            const run_outcome run = run_in_child(settings, functions, folder, counts, ignore_the_case_signal);
            fs::remove_all(folder);
            EXPECT_EQ(run.stop_signal, signal_number) << "ended by its signal";
            EXPECT_EQ(run.after.files, earlier);
        }
    }
    // A signal ignored from the start (nohup, a background job) stays ignored.
    const program_settings& settings = *find_program_settings("Ostrane");
    pipeline functions = core_functions();
    functions.write_network_files = networks_stopped;
    const std::map<std::string, std::string> replaced = new_files(settings);
    for (const int signal_number : {SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(std::string("ignored ") + strsignal(signal_number));
        stop_signal_of_case = signal_number;
        ignored_from_the_start = true;
        const fs::path folder = make_folder(earlier_files(settings));
        const run_outcome run = run_in_child(settings, functions, folder, counts, ignore_the_case_signal);
        fs::remove_all(folder);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.after.files, replaced);
    }
}

TEST(output_files, a_new_file_takes_the_mode_of_the_earlier_file)
{
    const program_settings& settings = *find_program_settings("Zorvek");
    const std::vector<std::string> names = names_of(settings);
    // The last name has no earlier file: it takes the mode that the umask leaves.
    const mode_t earlier_modes[output_file_count] = {0600, 0640, 0604, 0660, 0644, 0666, 0};
    const mode_t previous_mask = umask(027);
    const fs::path folder = make_folder(earlier_files(settings, 0x3f));
    for (int f = 0; f + 1 < output_file_count; f++)
        chmod((folder / names[f]).c_str(), earlier_modes[f]);
    const run_outcome run = run_here(settings, core_functions(), folder, counts);
    EXPECT_EQ(run.exit_status, 0);
    for (int f = 0; f < output_file_count; f++) {
        struct stat status {};
        ASSERT_EQ(stat((folder / names[f]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, f + 1 < output_file_count ? earlier_modes[f] : 0640u) << names[f];
        EXPECT_NE(read_file(folder / names[f]), "earlier " + names[f] + "\n");
    }
    umask(previous_mask);
    fs::remove_all(folder);
}

namespace {

constexpr uid_t other_user = 65533;
constexpr uid_t running_user = 65534;

void become_running_user()
{
    if (setgid(running_user) != 0 || setuid(running_user) != 0)
        _exit(100);
}

}  // namespace

TEST(output_files, what_a_writer_in_place_could_not_replace_is_reported_before_the_work)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folders are set up with files of other users, which needs root";
    struct user_case {
        const char* what;
        mode_t folder_mode;
        uid_t owner_of_blocked;     // the owner of file 4; the others belong to the running user
        mode_t mode_of_blocked;
        const char* reason;         // "" when the run completes
        bool folder_at_fault;
    };
    const user_case cases[] = {
        {"another user's file in a sticky folder", 01777, other_user, 0666, "Operation not permitted", false},
        {"the user's own files in a sticky folder", 01777, running_user, 0644, "", false},
        {"a file made read-only", 0777, running_user, 0444, "Permission denied", false},
        {"a folder that takes no new file", 0555, running_user, 0666, "Permission denied", true},
    };
    const program_settings& settings = *find_program_settings("Tressin");
    const std::vector<std::string> names = names_of(settings);
    for (const user_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> earlier = earlier_files(settings);
        const fs::path folder = make_folder(earlier);
        for (const auto& [name, content] : earlier)
            ASSERT_EQ(chown((folder / name).c_str(), running_user, running_user), 0);
        ASSERT_EQ(chown((folder / names[4]).c_str(), c.owner_of_blocked, c.owner_of_blocked), 0);
        chmod((folder / names[4]).c_str(), c.mode_of_blocked);
        chmod((folder / "data.txt").c_str(), 0644);
        chmod(folder.c_str(), c.folder_mode);
        const run_outcome run = run_in_child(settings, core_functions(), folder, counts, become_running_user);
        fs::remove_all(folder);
        ASSERT_NE(run.exit_status, 100) << "the child could not change its user";
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.after.files.size(), earlier.size());
            EXPECT_NE(run.after.files.at(names[4]), earlier.at(names[4]));
            continue;
        }
        const std::string at_fault = c.folder_at_fault ? "working folder " + folder.string() : names[4];
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.messages, "Tressin: " + at_fault + ": " + c.reason + "\n");
        EXPECT_EQ(run.console, dialogue) << "before the start time line";
        EXPECT_EQ(run.after.files, earlier);
    }
}
