// The seven files put in place as one set: whatever fails or stops a run, and whenever, the
// folder holds exactly the earlier seven or exactly the new seven, and nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <dirent.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/network_writers.h"
#include "core/output_files.h"
#include "core/pipeline.h"
#include "core/program_settings.h"
#include "spearman/rank_transform.h"
#include "tests/e2e_harness.h"
#include "tests/folder_runs.h"

namespace fs = std::filesystem;
using namespace folder_runs;

namespace {

// A header line and two rows of six numbers. counts gives "2 6", the replies to the two questions
// that dialogue shows.
const char* const data_text = "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\n";
const char* const counts = "2 6";
// The whole console of a run refused before its start time line, as the case of an earlier file
// the run may not replace expects.
const char* const dialogue = "How many variables?\n\nHow many observations?\n\n";

// In `chosen`, bit f set means an earlier file at the f-th name. The default 0x7f sets all seven
// bits.
std::map<std::string, std::string> earlier_files(const program_settings& settings, int chosen = 0x7f)
{
    return data_and_earlier_files(settings, data_text, chosen);
}

// What one call of each file operation does in a case: fail, or stop the run right after it.
struct seam_plan {
    int failing_rename = 0;         // 1-based count of the rename call that fails; 0: none
    int stop_after_rename = 0;      // SIGTERM right after this rename call, or the outside signal
    int outside_signal = 0;         // sent then by another process instead; 0: SIGTERM raised
    int stop_after_create = 0;      // SIGTERM right after this creation of a new file
    bool without_links = false;     // a file system without hard links
    // Calls made so far in the case. Both counters are raised before the comparison, so the plan
    // fields count from 1.
    int renames = 0;
    int creates = 0;
};

// The file-system seams are plain functions with no state of their own, so they read the case from
// this global. planned_functions sets it before each run.
seam_plan plan;

// As `kill -SIGNAL PID` from another program: the signal is pending once the sender is gone.
void sent_by_another_process(int signal_number)
{
    const pid_t run = getpid();
    const pid_t sender = fork();
    if (sender == 0) {
        kill(run, signal_number);
        _exit(0);
    }
    // Waiting for the sender makes sure the kill has been done before the rename returns to the
    // run.
    waitpid(sender, nullptr, 0);
}

int planned_rename(const char* from, const char* to)
{
    // The failing call touches no file. EBUSY gives "Device or resource busy", the text the first
    // test expects in the message.
    if (++plan.renames == plan.failing_rename) {
        errno = EBUSY;
        return -1;
    }
    // The stop comes after the real rename, so it lands between two steps of the replacement.
    const int result = system_file_calls.rename(from, to);
    if (plan.renames == plan.stop_after_rename) {
        if (plan.outside_signal != 0)
            sent_by_another_process(plan.outside_signal);
        else
            raise(SIGTERM);
    }
    return result;
}

int planned_link(const char* existing, const char* new_name)
{
    if (plan.without_links) {
        // EPERM is the error that link reports on a file system that cannot make hard links.
        errno = EPERM;
        return -1;
    }
    return system_file_calls.link(existing, new_name);
}

int planned_create(const char* name)
{
    const int descriptor = system_file_calls.create_new_file(name);
    // The stop comes after the real creation, so a temporary exists before the run has its
    // descriptor back.
    if (++plan.creates == plan.stop_after_create)
        raise(SIGTERM);
    return descriptor;
}

pipeline planned_functions(const seam_plan& chosen)
{
    // The plan is copied in whole, counters included, so each case counts its calls from zero.
    plan = chosen;
    pipeline functions = core_functions();
    // Creation, linking and renaming go through the plan. Unlink and the access-list call stay the
    // real ones.
    functions.file_system = {planned_create, planned_link, planned_rename, system_file_calls.unlink,
                             system_file_calls.set_access_list};
    return functions;
}

// What another program or user does in the folder while the run computes, once all seven
// temporaries exist: the network writers make the change first.
void (*change_during_the_run)(const program_settings&) = nullptr;

void networks_after_a_change(int num_variables, int num_observations, const double* z_values,
                             const std::vector<double>& m, std::ostream* const* outputs,
                             const std::vector<std::string>& labels, const program_settings& settings)
{
    // The change comes first, then the real network writers get all the arguments unchanged.
    change_during_the_run(settings);
    write_network_files(num_variables, num_observations, z_values, m, outputs, labels, settings);
}

pipeline functions_with_a_change(void (*change)(const program_settings&))
{
    change_during_the_run = change;
    pipeline functions = core_functions();
    functions.write_network_files = networks_after_a_change;
    return functions;
}

// The folder a completed run leaves from data_text and counts. The success cases compare the
// folder after the run against this.
std::map<std::string, std::string> new_files(const program_settings& settings)
{
    return completed_run_files(settings, data_text, counts);
}

// The rename calls that file f takes: without hard links an earlier file is first moved aside,
// then the new one takes its name; with them, one.
int renames_of_file(int f, int present, bool without_links)
{
    // For example, with present 0x25 (files 0, 2 and 5) and no hard links, files 0, 2 and 5 take
    // two renames each and the other four take one.
    return without_links && (present & (1 << f)) ? 2 : 1;
}

int renames_of_set(int present, bool without_links)
{
    // A sum over all seven names. With 0x7f it gives 7 with hard links and 14 without; with 0x25
    // it gives 7 and 10.
    int total = 0;
    for (int f = 0; f < output_file_count; f++)
        total += renames_of_file(f, present, without_links);
    return total;
}

// The file whose step the k-th rename call is.
int file_of_rename(int k, int present, bool without_links)
{
    // Subtracts each file's renames in name order until k is used up. With 0x7f and no hard links,
    // k = 3 passes file 0 (2 renames) and ends in file 1. The result is -1 past the last rename.
    for (int f = 0; f < output_file_count; f++) {
        k -= renames_of_file(f, present, without_links);
        if (k <= 0)
            return f;
    }
    return -1;
}

}  // namespace

// The k-th rename fails, for every k up to one past the total. If the total were too low, the last
// round would still fail instead of completing.
TEST(output_files, a_replacement_step_that_fails_puts_every_earlier_file_back)
{
    for (const program_settings& settings : program_table) {
        const std::map<std::string, std::string> replaced = new_files(settings);
        const std::vector<std::string> names = names_of(settings);
        for (const bool without_links : {false, true})
            for (const int chosen : {0x7f, 0x25, 0x00}) {
                const std::map<std::string, std::string> earlier = earlier_files(settings, chosen);
                // 0x7f has an earlier file at every name, 0x25 at three, 0x00 at none. Only the
                // earlier files change the rename count, and only without hard links.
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
                    // Whether it fails or succeeds, the run leaves no folder behind.
                    EXPECT_TRUE(run.after.folders.empty());
                    if (k > total) {
                        EXPECT_EQ(run.exit_status, 0);
                        EXPECT_EQ(run.after.files, replaced);
                        continue;
                    }
                    const int failing = file_of_rename(k, chosen, without_links);
                    EXPECT_EQ(run.exit_status, 1);
                    // The message names the file whose step failed, found from the rename count.
                    EXPECT_EQ(run.messages,
                              std::string(settings.name) + ": " + names[failing] + ": Device or resource busy\n");
                    EXPECT_NE(run.console.find("End time: "), std::string::npos)
                        << "the files were complete before the replacement";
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
    // The second combine step only makes a folder, under a relative name, so it lands in the
    // folder the run works in. The test needs that literal to be the third name of the Malidor
    // set, the name held in blocked.
    functions.combine_partials[1] = [](int, int, std::vector<double>&, const std::vector<double>&, std::ostream&) {
        mkdir("Malidor_network_0.001.sif", 0777);
    };
    const fs::path folder = make_folder(earlier);
    const run_outcome run = run_here(settings, functions, folder, counts);
    fs::remove_all(folder);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.messages, "Malidor: " + blocked + ": Is a directory\n");
    // The earlier six are untouched and the run's temporaries are gone. Only the folder made
    // during the run is left at the third name.
    EXPECT_EQ(run.after.files, earlier);
    EXPECT_EQ(run.after.folders, std::vector<std::string>{blocked});
}

// A SIGTERM raised right after any rename must not cut the replacement short. The run ends by
// SIGTERM only once all seven new files are in place.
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
    // Any signal that ends a program may come from another process, those of a fault too: each
    // is held until the set is in place, then ends the run as it would have.
    const int outside_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGTERM, SIGXCPU, SIGRTMIN};
    for (const char* program : {"Malidor", "Zorvek", "Hulvane"}) {
        const program_settings& settings = *find_program_settings(program);
        const std::map<std::string, std::string> replaced = new_files(settings);
        for (const int signal_number : outside_signals)
            for (const int k : {1, 4, 7}) {
                SCOPED_TRACE(std::string(program) + ", " + strsignal(signal_number) +
                             " from another process after rename " + std::to_string(k));
                seam_plan chosen_plan;
                chosen_plan.stop_after_rename = k;
                chosen_plan.outside_signal = signal_number;
                const fs::path folder = make_folder(earlier_files(settings));
                const run_outcome run = run_in_child(settings, planned_functions(chosen_plan), folder, counts);
                fs::remove_all(folder);
                EXPECT_EQ(run.stop_signal, signal_number);
                EXPECT_EQ(run.after.files, replaced) << "the whole new set and nothing else";
            }
    }
}

// A stop right after any temporary is made leaves the earlier files as they were, and no
// temporary.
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

// Set for each case before the run starts and read by networks_stopped and ignore_the_case_signal.
int stop_signal_of_case = 0;
bool ignored_from_the_start = false;

// The network writers stop their own run with the case's signal, as kill or the system would,
// once all seven temporaries exist.
void networks_stopped(int num_variables, int num_observations, const double* z_values, const std::vector<double>& m,
                      std::ostream* const* outputs, const std::vector<std::string>& labels,
                      const program_settings& settings)
{
    // If the signal is ignored, or its default action is to ignore it, raise returns. The writers
    // then go on and the run completes, as the passing cases expect.
    raise(stop_signal_of_case);
    write_network_files(num_variables, num_observations, z_values, m, outputs, labels, settings);
}

// Given to run_in_child as the hook that runs before the program. The signal is then ignored
// before the run starts, as nohup or a shell would leave it.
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
    // Every real-time signal, whose default action ends the process.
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
    // A signal ignored from the start (nohup, a background job) stays ignored, and one whose
    // default action ends no program changes nothing.
    const program_settings& settings = *find_program_settings("Ostrane");
    pipeline functions = core_functions();
    functions.write_network_files = networks_stopped;
    const std::map<std::string, std::string> replaced = new_files(settings);
    struct passing_case {
        int signal_number;
        bool ignored;
    };
    // SIGWINCH, SIGCHLD and SIGURG are ignored by default, and SIGCONT only resumes a process.
    // None of these may stop the run, so each must leave the new set and exit 0.
    const passing_case passing[] = {{SIGINT, true},    {SIGHUP, true},   {SIGPIPE, true},  {SIGWINCH, false},
                                    {SIGCHLD, false},  {SIGCONT, false}, {SIGURG, false}};
    for (const passing_case& c : passing) {
        const int signal_number = c.signal_number;
        SCOPED_TRACE(std::string(c.ignored ? "ignored " : "") + strsignal(signal_number));
        stop_signal_of_case = signal_number;
        ignored_from_the_start = c.ignored;
        const fs::path folder = make_folder(earlier_files(settings));
        const run_outcome run = run_in_child(settings, functions, folder, counts, ignore_the_case_signal);
        fs::remove_all(folder);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.after.files, replaced);
    }
}

namespace {

// The last name has no earlier file: it takes the mode that the umask (027) leaves. The second
// and fourth are changed while the run computes, after their temporaries exist.
const mode_t earlier_modes[output_file_count] = {0600, 0640, 0604, 0660, 0644, 0666, 0};
// Only the second and fourth change: 0640 to 0604, and 0660 to 0600.
const mode_t modes_during_the_run[output_file_count] = {0600, 0604, 0604, 0600, 0644, 0666, 0};
// A new file takes the mode its earlier file has when it is replaced, not the one it had when the
// run started. The seventh has no earlier file, so it gets 0666 with the umask 027 removed, which
// is 0640.
const mode_t final_modes[output_file_count] = {0600, 0604, 0604, 0600, 0644, 0666, 0640};

// Filled by check_temporaries during the run; it must be empty afterwards.
std::vector<std::string> mode_faults;

bool is_temporary(const std::string& name)
{
    // At least one character before ".tmp", so a file named just ".tmp" is not counted.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Every temporary in the working folder is its owner's alone, but the one that `completing` puts
// in place, which has its final mode by then.
void check_temporaries(const char* completing)
{
    // The Zorvek names are fixed here because only the Zorvek case installs these checks.
    const std::vector<std::string> names = names_of(*find_program_settings("Zorvek"));
    DIR* folder = opendir(".");
    // A folder that cannot be listed is not checked.
    if (folder == nullptr)
        return;
    for (const dirent* entry; (entry = readdir(folder)) != nullptr;) {
        const std::string name = entry->d_name;
        if (!is_temporary(name))
            continue;
        struct stat status {};
        // The result is not checked. On failure the zeroed status reads as mode 0, which is
        // recorded as a fault.
        lstat(name.c_str(), &status);
        mode_t expected = 0600;
        // The temporary that is being renamed belongs to the output whose name, followed by a dot,
        // begins it, and it must already have that output's final mode.
        for (int f = 0; f < output_file_count; f++)
            if (completing != nullptr && name == completing && name.rfind(names[f] + ".", 0) == 0)
                expected = final_modes[f];
        if ((status.st_mode & 07777) != expected)
            mode_faults.push_back(name + " has mode " + std::to_string(status.st_mode & 07777) +
                                  (completing != nullptr && name == completing ? " as it is put in place" : ""));
    }
    closedir(folder);
}

int checked_create(const char* name)
{
    const int descriptor = system_file_calls.create_new_file(name);
    // The check comes after the creation, so the new temporary is checked at once.
    check_temporaries(nullptr);
    return descriptor;
}

int checked_link(const char* existing, const char* new_name)
{
    check_temporaries(nullptr);
    return system_file_calls.link(existing, new_name);
}

int checked_rename(const char* from, const char* to)
{
    // The check comes before the rename, while the completing temporary still has its .tmp name.
    check_temporaries(from);
    return system_file_calls.rename(from, to);
}

int checked_unlink(const char* name)
{
    check_temporaries(nullptr);
    return system_file_calls.unlink(name);
}

// Another program changes two earlier files while the run computes.
void modes_changed(const program_settings& settings)
{
    // Only the first six have earlier files, and only those whose mode differs are changed,
    // through their names relative to the run's folder.
    for (int f = 0; f + 1 < output_file_count; f++)
        if (modes_during_the_run[f] != earlier_modes[f])
            chmod((std::string(settings.name) + output_file_suffixes[f]).c_str(), modes_during_the_run[f]);
}

}  // namespace

TEST(output_files, a_new_file_takes_the_mode_of_the_earlier_file_as_it_is_replaced)
{
    const program_settings& settings = *find_program_settings("Zorvek");
    const std::vector<std::string> names = names_of(settings);
    // 027 fixes the mode of the seventh file and is put back after both rounds.
    const mode_t previous_mask = umask(027);
    for (const bool without_links : {false, true}) {
        SCOPED_TRACE(without_links ? "without hard links" : "with hard links");
        // 0x3f gives earlier files at the first six names and none at the seventh.
        const fs::path folder = make_folder(earlier_files(settings, 0x3f));
        for (int f = 0; f + 1 < output_file_count; f++)
            chmod((folder / names[f]).c_str(), earlier_modes[f]);
        pipeline functions = functions_with_a_change(modes_changed);
        // Without hard links, the plan's link fails with EPERM, so the other way of replacing is
        // checked too. The plan is reset next so no earlier count is left over.
        functions.file_system = {checked_create, without_links ? planned_link : checked_link, checked_rename,
                                 checked_unlink, system_file_calls.set_access_list};
        plan = seam_plan{};
        plan.without_links = without_links;
        mode_faults.clear();
        const run_outcome run = run_here(settings, functions, folder, counts);
        EXPECT_EQ(run.exit_status, 0);
        for (int f = 0; f < output_file_count; f++) {
            struct stat status {};
            ASSERT_EQ(stat((folder / names[f]).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, final_modes[f]) << names[f];
            // Each file's content has changed as well, so its mode was checked on the new file.
            EXPECT_NE(read_file(folder / names[f]), "earlier " + names[f] + "\n");
        }
        EXPECT_EQ(mode_faults, std::vector<std::string>{}) << "a temporary readable by others before it is complete";
        fs::remove_all(folder);
    }
    umask(previous_mask);
}

namespace {

bool access_list_tools()
{
    // Runs in the shell. Both tools must be found for the access-list cases to run.
    return std::system("command -v setfacl >/dev/null 2>&1 && command -v getfacl >/dev/null 2>&1") == 0;
}

// setfacl with `options` on `path`; false where the file system keeps no lists.
bool set_access_list_of(const fs::path& path, const std::string& options)
{
    // The path is single-quoted for the shell, and "--" keeps a path that begins with a dash from
    // being read as options.
    return std::system(("setfacl " + options + " -- '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

// What getfacl shows of a file, ids as numbers, without the name, owner and group.
std::string access_list_of(const fs::path& path)
{
    std::string shown;
    // -n gives ids as numbers, -p keeps a leading slash, and --omit-header drops the name, owner
    // and group lines. Errors go to the same text, so an error also shows as a difference.
    FILE* pipe = popen(("getfacl -n -p --omit-header -- '" + path.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "getfacl could not be started";
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        shown.append(chunk, got);
    pclose(pipe);
    return shown;
}

// A default list on the folder that would give the watcher every new file.
const char* const list_for_the_watcher = "-d -m u:65533:rw,g::r,o::-";

}  // namespace

namespace {

// What the earlier files at the seven names are, and the lists some of them carry.
enum class earlier_kind { with_list, without_list, nothing, link };
struct earlier_at_name {
    earlier_kind kind;
    mode_t mode;
    const char* list;  // setfacl options, for with_list
};
const earlier_at_name earlier_with_lists[output_file_count] = {
    {earlier_kind::with_list, 0640, "-m u:65534:r,g::-"},  // a named reader, the group shut out
    {earlier_kind::without_list, 0600, ""},
    {earlier_kind::without_list, 0644, ""},
    {earlier_kind::nothing, 0, ""},
    {earlier_kind::link, 0, ""},
    {earlier_kind::with_list, 0660, "-m u:65534:rwx,m::r"},  // a mask narrower than the entry
    {earlier_kind::nothing, 0, ""},
};

// The earlier set of the table in a new folder with `folder_list` as its default list: false
// where this file system keeps no lists.
bool make_earlier_with_lists(const fs::path& folder, const std::vector<std::string>& names,
                             const char* folder_list)
{
    for (int f = 0; f < output_file_count; f++) {
        const earlier_at_name& earlier = earlier_with_lists[f];
        const fs::path path = folder / names[f];
        // The link target is relative, so it points at the data file in the same folder.
        if (earlier.kind == earlier_kind::link && symlink("data.txt", path.c_str()) != 0)
            return false;
        if (earlier.kind != earlier_kind::with_list && earlier.kind != earlier_kind::without_list)
            continue;
        // The content "earlier <name>" is the content the mode test looks for when it checks that
        // a file was replaced.
        std::ofstream(path) << "earlier " << names[f] << "\n";
        chmod(path.c_str(), earlier.mode);
        if (earlier.kind == earlier_kind::with_list && !set_access_list_of(path, earlier.list))
            return false;
    }
    // The folder's list is set last, so the earlier files made before it do not take it.
    return std::string(folder_list).empty() || set_access_list_of(folder, folder_list);
}

// What getfacl shows of a file newly made in `folder` with mode 0666, as any program makes one.
std::string access_list_of_a_new_file(const fs::path& folder)
{
    const fs::path probe = folder / "probe";
    // O_EXCL with mode 0666, as most programs make files. The umask and any default list of the
    // folder then decide what the probe gets.
    const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (made < 0)
        return "no file could be made";
    close(made);
    const std::string shown = access_list_of(probe);
    // The probe is removed, so it is gone before the run and never in the folder it lists.
    unlink(probe.c_str());
    return shown;
}

}  // namespace

TEST(output_files, a_new_file_takes_the_access_list_of_the_earlier_file_or_what_the_folder_gives)
{
    if (!access_list_tools())
        GTEST_SKIP() << "setfacl and getfacl are not installed";
    struct folder_case {
        const char* folder_list;  // setfacl options for the folder's default list; "" for none
        mode_t mask;
    };
    const folder_case cases[] = {
        {"", 022},
        {"", 077},
        {"-d -m u:65533:rw,g::r,o::-", 022},
        {"-d -m u:65533:rw,g::r,o::-", 077},  // the umask does not narrow what the list gives
        {"-d -m g::rw,o::r", 077},           // a list of the mode bits alone
    };
    const program_settings& settings = *find_program_settings("Ostrane");
    const std::vector<std::string> names = names_of(settings);
    const std::map<std::string, std::string> replaced = new_files(settings);
    for (const folder_case& c : cases) {
        SCOPED_TRACE(std::string("folder list \"") + c.folder_list + "\", umask " + std::to_string(c.mask));
        const fs::path folder = make_folder({{"data.txt", data_text}});
        if (!make_earlier_with_lists(folder, names, c.folder_list)) {
            fs::remove_all(folder);
            GTEST_SKIP() << "this file system keeps no access lists";
        }
        // An earlier regular file passes its list to the new file. A free name or a link must
        // instead get what a new file in the folder gets under the case's umask.
        std::vector<std::string> expected(output_file_count);
        for (int f = 0; f < output_file_count; f++)
            if (earlier_with_lists[f].kind == earlier_kind::with_list ||
                earlier_with_lists[f].kind == earlier_kind::without_list)
                expected[f] = access_list_of(folder / names[f]);
        // The umask is set before the probes, so they are made under the same umask as the run.
        const mode_t previous_mask = umask(c.mask);
        for (int f = 0; f < output_file_count; f++)
            if (expected[f].empty())
                expected[f] = access_list_of_a_new_file(folder);
        const run_outcome run = run_here(settings, core_functions(), folder, counts);
        umask(previous_mask);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.messages, "");
        EXPECT_EQ(run.after.files, replaced);
        for (int f = 0; f < output_file_count; f++)
            EXPECT_EQ(access_list_of(folder / names[f]), expected[f]) << names[f];
        fs::remove_all(folder);
    }
}

namespace {

int access_lists_set = 0;
int failing_access_list = 0;

// Every call is counted, the failing one too. ENOSPC gives "No space left on device" in the
// message.
int planned_set_access_list(int descriptor, const void* list, std::size_t size)
{
    if (++access_lists_set == failing_access_list) {
        errno = ENOSPC;
        return -1;
    }
    return system_file_calls.set_access_list(descriptor, list, size);
}

}  // namespace

TEST(output_files, a_list_that_cannot_be_given_to_a_new_file_leaves_the_earlier_set)
{
    if (!access_list_tools())
        GTEST_SKIP() << "setfacl and getfacl are not installed";
    struct failing_case {
        const char* what;
        int chosen;               // the earlier files, each with a named reader
        const char* folder_list;  // the folder's default list
        int failing;              // the list set that fails, 1-based
        int failing_file;
    };
    const failing_case cases[] = {
        {"the fourth earlier file's list", 0x7f, "", 4, 3},
        {"a new name in a folder with a default list", 0x00, "-d -m u:65534:rw", 1, 0},
    };
    const program_settings& settings = *find_program_settings("Hulvane");
    const std::vector<std::string> names = names_of(settings);
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> earlier = earlier_files(settings, c.chosen);
        const fs::path folder = make_folder(earlier);
        bool lists = std::string(c.folder_list).empty() || set_access_list_of(folder, c.folder_list);
        std::map<std::string, std::string> lists_before;
        for (int f = 0; f < output_file_count; f++)
            if (c.chosen & (1 << f)) {
                // The lists are read after they are set, so lists_before holds what the run must
                // leave.
                lists = lists && set_access_list_of(folder / names[f], "-m u:65534:r");
                lists_before[names[f]] = access_list_of(folder / names[f]);
            }
        if (!lists) {
            fs::remove_all(folder);
            GTEST_SKIP() << "this file system keeps no access lists";
        }
        access_lists_set = 0;
        failing_access_list = c.failing;
        pipeline functions = core_functions();
        functions.file_system.set_access_list = planned_set_access_list;
        const run_outcome run = run_here(settings, functions, folder, counts);
        std::map<std::string, std::string> lists_after;
        for (const auto& [name, list] : lists_before)
            lists_after[name] = access_list_of(folder / name);
        fs::remove_all(folder);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.messages, "Hulvane: " + names[c.failing_file] +
                                    ": the access list could not be given to the new file: No space left on device\n");
        EXPECT_EQ(run.after.files, earlier) << "the earlier set and nothing else";
        // Failing part-way, the run must leave the lists of the earlier files as they were, not
        // only their contents.
        EXPECT_EQ(lists_after, lists_before);
    }
}

namespace {

// Plain numeric ids. chown and setuid by number need no account of that name.
constexpr uid_t other_user = 65533;
constexpr uid_t running_user = 65534;

void become_running_user()
{
    // The group comes first, since after setuid a user who is not root may no longer change it.
    // Exit 100 tells the test that the change failed.
    if (setgid(running_user) != 0 || setuid(running_user) != 0)
        _exit(100);
}

// Set for each case and applied by file_4_changed while the run computes.
mode_t mode_of_file_4_during_the_run = 0;

// The user, or another program of theirs, changes the fifth earlier file while the run computes.
void file_4_changed(const program_settings& settings)
{
    // A name relative to the run's folder, with the fifth suffix.
    chmod((std::string(settings.name) + output_file_suffixes[4]).c_str(), mode_of_file_4_during_the_run);
}

}  // namespace

TEST(output_files, an_earlier_file_the_run_may_not_replace_is_reported_before_the_work)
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
        bool during_the_run = false;  // file 4 gets its mode while the run computes
    };
    // In a sticky folder only a file's owner may replace it. A folder of mode 0555 takes no new
    // name, and 0333 may be written but not listed.
    const user_case cases[] = {
        {"another user's file in a sticky folder", 01777, other_user, 0666, "Operation not permitted", false},
        {"the user's own files in a sticky folder", 01777, running_user, 0644, "", false},
        {"a file made read-only", 0777, running_user, 0444, "Permission denied", false},
        {"a file made read-only during the run", 0777, running_user, 0444, "Permission denied", false, true},
        {"a folder that takes no new file", 0555, running_user, 0666, "Permission denied", true},
        {"a folder the user may not read, which gives no lock", 0333, running_user, 0644, "", false},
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
        mode_of_file_4_during_the_run = c.mode_of_blocked;
        const pipeline functions = c.during_the_run ? functions_with_a_change(file_4_changed) : core_functions();
        // Without a change during the run, file 4 has its mode before the run, so the run must
        // refuse before its work.
        if (!c.during_the_run)
            chmod((folder / names[4]).c_str(), c.mode_of_blocked);
        chmod((folder / "data.txt").c_str(), 0644);
        // The folder's mode is set last, after the test's own changes inside it are done.
        chmod(folder.c_str(), c.folder_mode);
        const run_outcome run = run_in_child(settings, functions, folder, counts, become_running_user);
        fs::remove_all(folder);
        ASSERT_NE(run.exit_status, 100) << "the child could not change its user";
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.messages, "");
            EXPECT_EQ(run.after.files.size(), earlier.size());
            EXPECT_NE(run.after.files.at(names[4]), earlier.at(names[4]));
            continue;
        }
        // A folder that takes no new file is named as the working folder with its path. Any other
        // refusal names file 4.
        const std::string at_fault = c.folder_at_fault ? "working folder " + folder.string() : names[4];
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.messages, "Tressin: " + at_fault + ": " + c.reason + "\n");
        // A mode given during the run is found only at the replacement, after the end time line.
        // Otherwise the console holds only the two questions.
        if (c.during_the_run)
            EXPECT_NE(run.console.find("End time: "), std::string::npos) << "found at the replacement";
        else
            EXPECT_EQ(run.console, dialogue) << "before the start time line";
        EXPECT_EQ(run.after.files, earlier);
    }
}

namespace {

constexpr gid_t shared_group = 65530;  // a lab's group, which the running user may belong to

void become_member_of_shared_group()
{
    const gid_t groups[1] = {shared_group};
    // Supplementary groups are set while still root, since become_running_user gives root up.
    if (setgroups(1, groups) != 0)
        _exit(100);
    become_running_user();
}

void become_running_user_outside_any_group()
{
    // With no supplementary groups, the running user's only group is its own, 65534.
    if (setgroups(0, nullptr) != 0)
        _exit(100);
    become_running_user();
}

struct owner_and_mode {
    uid_t owner;
    gid_t group;
    mode_t mode;
};
// The owner, group and mode that owner_changed gives the earlier files while the run computes.
owner_and_mode owner_during_the_run{};

// Root hands the earlier files to a user while the run computes.
void owner_changed(const program_settings& settings)
{
    for (const char* suffix : output_file_suffixes) {
        const std::string name = std::string(settings.name) + suffix;
        // A failure ends the run with status 100, which the test reads as a failed setup.
        if (chown(name.c_str(), owner_during_the_run.owner, owner_during_the_run.group) != 0 ||
            chmod(name.c_str(), owner_during_the_run.mode) != 0)
            _exit(100);
    }
}

}  // namespace

TEST(output_files, a_new_file_keeps_the_owner_and_group_that_the_run_may_set)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the earlier files belong to other users, which needs root";
    struct owner_case {
        const char* what;
        void (*become)();  // nullptr: the run is root's
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t new_owner;
        gid_t new_group;
        mode_t new_mode;
        bool changed_during_the_run = false;  // the earlier files get owner, group and mode while it computes
    };
    // Root keeps another user's ownership on the new file, but not the set-user and set-group bits
    // (06600 gives 0600). A user outside a file's group cannot give it that group, so the file
    // gets the user's own group.
    const owner_case cases[] = {
        {"root over another user's private results", nullptr, other_user, other_user, 06600, other_user, other_user,
         0600},
        {"a member of the file's group", become_member_of_shared_group, running_user, shared_group, 0664,
         running_user, shared_group, 0664},
        {"a user outside the file's group", become_running_user_outside_any_group, running_user, shared_group, 0664,
         running_user, running_user, 0664},
        {"root over files given to another user during the run", nullptr, other_user, other_user, 0600, other_user,
         other_user, 0600, true},
    };
    const program_settings& settings = *find_program_settings("Quavel");
    const std::vector<std::string> names = names_of(settings);
    for (const owner_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> earlier = earlier_files(settings);
        const fs::path folder = make_folder(earlier);
        chmod(folder.c_str(), 0777);
        chmod((folder / "data.txt").c_str(), 0644);
        owner_during_the_run = {c.owner, c.group, c.mode};
        const pipeline functions =
            c.changed_during_the_run ? functions_with_a_change(owner_changed) : core_functions();
        for (const std::string& name : names) {
            // Changed during the run, the files stay as make_folder left them until the change.
            if (c.changed_during_the_run)
                continue;  // root's, mode 0644 when the run starts
            ASSERT_EQ(chown((folder / name).c_str(), c.owner, c.group), 0);
            ASSERT_EQ(chmod((folder / name).c_str(), c.mode), 0);
        }
        const run_outcome run = run_in_child(settings, functions, folder, counts, c.become);
        ASSERT_NE(run.exit_status, 100) << "the child could not change its user";
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.messages, "");
        for (const std::string& name : names) {
            struct stat status {};
            ASSERT_EQ(stat((folder / name).c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, c.new_owner) << name;
            EXPECT_EQ(status.st_gid, c.new_group) << name;
            EXPECT_EQ(status.st_mode & 07777, c.new_mode) << name;
            EXPECT_NE(run.after.files.at(name), earlier.at(name)) << name;
        }
        fs::remove_all(folder);
    }
}

namespace {

// The setup hooks take no arguments, so the folder to mount is passed through this buffer, which
// is filled before each run.
char read_only_folder[256];

// The folder seen through a read-only mount of its own, in the child's own mount namespace;
// false where this machine allows none.
bool mounted_read_only()
{
    // Each step needs the one before. A new mount namespace is made private throughout so nothing
    // reaches the parent's mounts. The folder is then bind-mounted onto itself and remounted
    // read-only.
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(read_only_folder, read_only_folder, nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, read_only_folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

void mount_folder_read_only()
{
    // Exit 100 tells the test that this machine allows no such mount, and the test skips.
    if (!mounted_read_only())
        _exit(100);
}

}  // namespace

TEST(output_files, a_read_only_file_system_is_reported_as_the_working_folder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const program_settings& settings = *find_program_settings("Zorvek");
    // The folder is read-only whether every name has an earlier file or none does. Either way the
    // message names the working folder.
    for (const int chosen : {0x7f, 0x00}) {
        SCOPED_TRACE("earlier files " + std::to_string(chosen));
        const std::map<std::string, std::string> earlier = earlier_files(settings, chosen);
        const fs::path folder = make_folder(earlier);
        std::snprintf(read_only_folder, sizeof read_only_folder, "%s", folder.c_str());
        const run_outcome run = run_in_child(settings, core_functions(), folder, counts, mount_folder_read_only);
        fs::remove_all(folder);
        if (run.exit_status == 100)
            GTEST_SKIP() << "this machine allows no mount namespace";
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.messages, "Zorvek: working folder " + folder.string() + ": Read-only file system\n");
        EXPECT_EQ(run.after.files, earlier);
    }
}

namespace {

void umask_022()
{
    umask(022);
}

void running_user_with_umask_022()
{
    umask(022);
    become_running_user();
}

// The links' target folder mounted read-only.
void root_with_the_target_folder_read_only()
{
    // umask 022 gives the replacement mode 0644, which the test expects.
    umask(022);
    if (!mounted_read_only())
        _exit(101);
}

}  // namespace

TEST(output_files, a_link_at_an_output_name_is_replaced_by_a_file_of_the_runs_own)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the links point at other users' files, which needs root";
    struct link_case {
        const char* what;
        void (*become)();  // 101: no mount namespace here
        uid_t run_user;
        uid_t target_owner;
        mode_t target_mode;
    };
    const link_case cases[] = {
        {"root over a link to another user's file", umask_022, 0, other_user, 0606},
        {"another user over a link to root's file", running_user_with_umask_022, running_user, 0, 0644},
        {"a link into a read-only mount", root_with_the_target_folder_read_only, 0, other_user, 0666},
    };
    const program_settings& settings = *find_program_settings("Ostrane");
    const std::vector<std::string> names = names_of(settings);
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target_folder = make_folder({{"results", "theirs\n"}});
        const fs::path target = target_folder / "results";
        ASSERT_EQ(chown(target.c_str(), c.target_owner, c.target_owner), 0);
        ASSERT_EQ(chmod(target.c_str(), c.target_mode), 0);
        chmod(target_folder.c_str(), 0755);
        std::snprintf(read_only_folder, sizeof read_only_folder, "%s", target_folder.c_str());
        // No earlier file at the third name, where the link goes.
        const std::map<std::string, std::string> earlier = earlier_files(settings, 0x7f & ~(1 << 2));
        const fs::path folder = make_folder(earlier);
        ASSERT_EQ(symlink(target.c_str(), (folder / names[2]).c_str()), 0);
        for (const auto& [name, content] : earlier)
            ASSERT_EQ(chown((folder / name).c_str(), c.run_user, c.run_user), 0);
        chmod(folder.c_str(), 0777);
        const run_outcome run = run_in_child(settings, core_functions(), folder, counts, c.become);
        struct stat replaced {};
        // The link's name is read before the folder is removed, with lstat so that a link left
        // there would be seen as a link.
        const bool at_name = lstat((folder / names[2]).c_str(), &replaced) == 0;
        fs::remove_all(folder);
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        const std::string target_content = read_file(target);
        fs::remove_all(target_folder);
        if (run.exit_status == 101) {
            // A printed note and continue, not GTEST_SKIP, so the remaining cases still run.
            std::cout << "[ SKIPPED  ] " << c.what << ": this machine allows no mount namespace\n";
            continue;
        }
        ASSERT_NE(run.exit_status, 100) << "the child could not change its user";
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.messages, "");
        ASSERT_TRUE(at_name);
        EXPECT_TRUE(S_ISREG(replaced.st_mode)) << "a file in place of the link";
        EXPECT_EQ(replaced.st_uid, c.run_user);
        // The replacement is a new file of the run's own, with the umask's mode, not the target's.
        EXPECT_EQ(replaced.st_mode & 07777, 0644u) << "the umask's mode";
        // The target keeps its content, owner and mode: the run wrote through no link.
        EXPECT_EQ(target_content, "theirs\n");
        EXPECT_EQ(after.st_uid, c.target_owner);
        EXPECT_EQ(after.st_mode & 07777, c.target_mode);
    }
}

namespace {

// Creations that take a while, so that another process can open each temporary as it appears.
int slow_create(const char* name)
{
    const int descriptor = system_file_calls.create_new_file(name);
    // 30 ms after each creation gives the watcher, which lists the folder every 0.5 ms, time to
    // find the temporary.
    usleep(30000);
    return descriptor;
}

// Another user, opening every temporary of the folder as it appears, until it is stopped; it
// writes the name of each one it could open to `found`.
pid_t watch_as_another_user(const fs::path& folder, int found)
{
    const pid_t watcher = fork();
    // The parent gets the watcher's pid back at once. Everything after this runs only in the
    // watcher.
    if (watcher != 0)
        return watcher;
    // Exit codes 100 to 102 are the watcher's own failures. The test expects it to end by SIGKILL
    // only.
    if (setgid(other_user) != 0 || setuid(other_user) != 0)
        _exit(100);
    for (;;) {
        DIR* listing = opendir(folder.c_str());
        if (listing == nullptr)
            _exit(101);
        for (const dirent* entry; (entry = readdir(listing)) != nullptr;) {
            const std::string name = entry->d_name;
            if (!is_temporary(name))
                continue;
            // O_NONBLOCK keeps the open from blocking if the name is something other than a
            // regular file.
            const int opened = open((folder / name).c_str(), O_RDONLY | O_NONBLOCK);
            if (opened >= 0) {
                const std::string line = name + "\n";
                if (write(found, line.data(), line.size()) < 0)
                    _exit(102);
                close(opened);
            }
        }
        closedir(listing);
        usleep(500);
    }
}

}  // namespace

TEST(output_files, another_user_opening_the_temporaries_as_they_appear_gets_none)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the watcher is another user, which needs root";
    const program_settings& settings = *find_program_settings("Tressin");
    const std::vector<std::string> names = names_of(settings);
    for (const bool folder_list : {false, true}) {
        SCOPED_TRACE(folder_list ? "a folder whose default list names the watcher" : "a folder without a list");
        const fs::path folder = make_folder(earlier_files(settings));
        // The folder is listable by the watcher, and every earlier file is private, so the new
        // files must be private too.
        chmod(folder.c_str(), 0755);
        for (const std::string& name : names)
            chmod((folder / name).c_str(), 0600);
        if (folder_list && (!access_list_tools() || !set_access_list_of(folder, list_for_the_watcher))) {
            std::cout << "[ SKIPPED  ] no access lists here\n";
            fs::remove_all(folder);
            continue;
        }
        int found[2];
        ASSERT_EQ(pipe(found), 0);
        const pid_t watcher = watch_as_another_user(folder, found[1]);
        // The parent closes its write end, so reading the pipe ends once the killed watcher's end
        // is closed too.
        close(found[1]);
        pipeline functions = core_functions();
        functions.file_system.create_new_file = slow_create;
        const run_outcome run = run_in_child(settings, functions, folder, counts);
        kill(watcher, SIGKILL);
        int watcher_status = 0;
        waitpid(watcher, &watcher_status, 0);
        std::string opened;
        char chunk[256];
        for (ssize_t got; (got = read(found[0], chunk, sizeof chunk)) > 0;)
            opened.append(chunk, static_cast<std::size_t>(got));
        close(found[0]);
        EXPECT_TRUE(WIFSIGNALED(watcher_status))
            << "the watcher stopped by itself, status " << WEXITSTATUS(watcher_status);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(opened, "") << "temporaries another user could open";
        for (const std::string& name : names) {
            struct stat status {};
            ASSERT_EQ(stat((folder / name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
            if (folder_list) {
                // A private earlier file with no list passes none on, even when the folder's
                // default list names the watcher: getfacl shows only the three base entries.
                EXPECT_EQ(access_list_of(folder / name), "user::rw-\ngroup::---\nother::---\n\n")
                    << name << ": a private earlier file without a list gets none";
            }
        }
        fs::remove_all(folder);
    }
}

namespace {

// Keeps a saved user id of root, so that the case can act as another user midway.
void become_running_user_for_a_while()
{
    // The saved ids stay 0, so another_users_file_appears can act as root midway and then go back.
    if (setresgid(running_user, running_user, 0) != 0 || setresuid(running_user, running_user, 0) != 0)
        _exit(100);
}

const char* const appearing_name = "Tressin_network_0.01.net";

// While the run computes, another user's run leaves a file of its own at a name that was free,
// writable by all, so that this run could link it as a backup.
void another_users_file_appears(const program_settings&)
{
    // If the run cannot become root again, no file appears.
    if (seteuid(0) == 0) {
        // O_EXCL with mode 0600, so only a file made here is given to other_user. The mode 0666 is
        // set only after its owner is.
        const int file = open(appearing_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file >= 0) {
            const bool made = write(file, "theirs\n", 7) == 7 && fchown(file, other_user, other_user) == 0 &&
                              fchmod(file, 0666) == 0;
            close(file);
            // If any step failed, the half-made file is removed.
            if (!made)
                unlink(appearing_name);
        }
        // The run must go on as the running user. If it cannot go back, it exits with 100.
        if (seteuid(running_user) != 0)
            _exit(100);
    }
}

}  // namespace

TEST(output_files, another_users_file_that_comes_during_the_run_is_refused_before_its_backup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the file comes from another user, which needs root";
    const program_settings& settings = *find_program_settings("Tressin");
    const std::vector<std::string> names = names_of(settings);
    // The file must appear at the fifth name, the one left free in the earlier set.
    ASSERT_EQ(names[4], appearing_name);
    const std::map<std::string, std::string> earlier = earlier_files(settings, 0x7f & ~(1 << 4));
    const fs::path folder = make_folder(earlier);
    for (const auto& [name, content] : earlier)
        ASSERT_EQ(chown((folder / name).c_str(), running_user, running_user), 0);
    chmod((folder / "data.txt").c_str(), 0644);
    // The folder is sticky, so the running user may not rename or remove a file of other_user's
    // there, and linking it as a backup would leave a name the run cannot remove.
    chmod(folder.c_str(), 01777);
    const pipeline functions = functions_with_a_change(another_users_file_appears);
    const run_outcome run = run_in_child(settings, functions, folder, counts, become_running_user_for_a_while);
    fs::remove_all(folder);
    ASSERT_NE(run.exit_status, 100) << "the child could not change its user";
    std::map<std::string, std::string> expected = earlier;
    expected[appearing_name] = "theirs\n";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.messages, std::string("Tressin: ") + appearing_name + ": Operation not permitted\n");
    EXPECT_EQ(run.after.files, expected) << "the earlier files as they were, and no backup left";
}

namespace {

int unlink_but_backups(const char* name)
{
    const std::size_t length = std::strlen(name);
    // Only names ending in ".bak" fail, with EBUSY. Every other name is removed as usual.
    if (length > 4 && std::strcmp(name + length - 4, ".bak") == 0) {
        errno = EBUSY;
        return -1;
    }
    return unlink(name);
}

}  // namespace

TEST(output_files, a_backup_that_cannot_be_removed_is_named)
{
    const program_settings& settings = *find_program_settings("Bendrik");
    const std::vector<std::string> names = names_of(settings);
    // 0x5b sets names 0, 1, 3, 4 and 6. Each of these has an earlier file, and so a backup.
    const std::map<std::string, std::string> earlier = earlier_files(settings, 0x5b);
    std::map<std::string, std::string> expected = new_files(settings);
    std::string messages;
    for (int f = 0; f < output_file_count; f++) {
        if ((0x5b & (1 << f)) == 0)
            continue;
        // The test expects the run's backups to carry this process's id.
        const std::string backup = names[f] + "." + std::to_string(getpid()) + ".bak";
        expected[backup] = earlier.at(names[f]);
        messages += "Bendrik: " + backup + ": the backup could not be removed: Device or resource busy\n";
    }
    pipeline functions = core_functions();
    functions.file_system.unlink = unlink_but_backups;
    const fs::path folder = make_folder(earlier);
    const run_outcome run = run_here(settings, functions, folder, counts);
    fs::remove_all(folder);
    // Backups left behind are reported, one line each, but the run still succeeds.
    EXPECT_EQ(run.exit_status, 0) << "the new set is in place";
    EXPECT_EQ(run.messages, messages);
    EXPECT_EQ(run.after.files, expected);
}

namespace {

void burn_the_processor(int, int, std::vector<double>&, const std::vector<double>&, std::ostream&)
{
    // The volatile counter makes every turn an access the compiler must keep, so the loop spins
    // until the limit stops the process.
    for (volatile unsigned long turn = 0;; turn = turn + 1) {
    }
}

// As bash's `ulimit -t 2` sets it: the soft and the hard limit together.
void hard_cpu_limit_of_two_seconds()
{
    // Both at two seconds. The case expects SIGXCPU as the stop, not SIGKILL.
    const rlimit limit{2, 2};
    if (setrlimit(RLIMIT_CPU, &limit) != 0)
        _exit(100);
}

}  // namespace

TEST(output_files, a_hard_cpu_limit_stops_the_run_as_a_soft_one_does)
{
    const program_settings& settings = *find_program_settings("Malidor");
    pipeline functions = core_functions();
    functions.combine_partials[1] = burn_the_processor;
    const std::map<std::string, std::string> earlier = earlier_files(settings);
    const fs::path folder = make_folder(earlier);
    const run_outcome run = run_in_child(settings, functions, folder, counts, hard_cpu_limit_of_two_seconds);
    fs::remove_all(folder);
    ASSERT_NE(run.exit_status, 100) << "the child could not set its limit";
    // SIGXCPU comes while the second combine step spins, so the run's files are never put in
    // place.
    EXPECT_EQ(run.stop_signal, SIGXCPU) << "not killed outright";
    EXPECT_EQ(run.after.files, earlier) << "the earlier set and nothing else";
}

namespace {

// Renames that take a while, so that replacements started together would interleave.
int slow_rename(const char* from, const char* to)
{
    // 2 ms before each rename, so that replacements started together overlap in time.
    usleep(2000);
    return system_file_calls.rename(from, to);
}

// Each run blocks on one byte from this pipe, so all the runs of a case start together once the
// test writes.
int start_gate[2] = {-1, -1};

void wait_at_the_start_gate()
{
    char go = 0;
    // A closed or broken gate exits with status 100 instead of running unsynchronised.
    if (read(start_gate[0], &go, 1) != 1)
        _exit(100);
}

struct run_of_program {
    const char* program;
    const char* counts;
};

// The program's files in a folder, without the others.
std::map<std::string, std::string> files_of(const std::map<std::string, std::string>& files, const std::string& program)
{
    std::map<std::string, std::string> own;
    for (const auto& [name, content] : files)
        if (name.rfind(program + "_", 0) == 0)
            own[name] = content;
    return own;
}

}  // namespace

TEST(output_files, runs_started_together_in_one_folder_leave_one_whole_set)
{
    // Three rows, so the counts can be 1, 2 or 3 variables.
    const std::string data = "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\ng3 1 3 2 5 4 6\n";
    const std::vector<std::vector<run_of_program>> cases = {
        {{"Malidor", "2 6"}, {"Malidor", "3 6"}},
        {{"Hulvane", "1 6"}, {"Hulvane", "2 6"}, {"Hulvane", "3 6"}},
        {{"Zorvek", "2 6"}, {"Quavel", "3 6"}, {"Zorvek", "3 6"}, {"Quavel", "2 6"}},
    };
    pipeline functions = core_functions();
    functions.file_system.rename = slow_rename;
    for (const std::vector<run_of_program>& runs : cases) {
        std::map<std::string, std::string> earlier = {{"data.txt", data}};
        std::vector<std::map<std::string, std::string>> sets;
        for (const run_of_program& run : runs) {
            const program_settings& settings = *find_program_settings(run.program);
            sets.push_back(files_of(completed_run_files(settings, data, run.counts), run.program));
            // Each program's earlier files are added once, so the folder starts with one earlier
            // set per program.
            for (const auto& [name, content] : earlier_files(settings))
                if (name != "data.txt")
                    earlier[name] = content;
        }
        // Ten rounds, since the order in which runs take the folder varies between them.
        for (int round = 0; round < 10; round++) {
            SCOPED_TRACE(std::to_string(runs.size()) + " runs, " + runs[0].program + " first, round " +
                         std::to_string(round));
            const fs::path folder = make_folder(earlier);
            ASSERT_EQ(pipe(start_gate), 0);
            std::vector<child_run> started;
            for (const run_of_program& run : runs)
                started.push_back(start_in_child(*find_program_settings(run.program), functions, folder, run.counts,
                                                 wait_at_the_start_gate));
            // One byte per run, so each blocked run reads exactly one.
            const std::string go(runs.size(), 'g');
            EXPECT_EQ(write(start_gate[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
            close(start_gate[0]);
            close(start_gate[1]);
            for (const child_run& child : started) {
                const run_outcome outcome = finish_child_run(child);
                EXPECT_EQ(outcome.exit_status, 0);
                EXPECT_EQ(outcome.messages, "") << "a wait for another run's replacement is quiet";
            }
            const std::map<std::string, std::string> after = read_folder(folder).files;
            fs::remove_all(folder);
            // As many files as before: no temporary and no backup is left.
            EXPECT_EQ(after.size(), earlier.size()) << "no file of a run left over";
            for (const run_of_program& run : runs) {
                bool whole = false;
                // A program's files must equal the whole set of one of its own runs, never a mix
                // of two.
                for (std::size_t k = 0; k < runs.size(); k++)
                    whole = whole || (runs[k].program == std::string(run.program) &&
                                      files_of(after, run.program) == sets[k]);
                EXPECT_TRUE(whole) << run.program << "'s files are not the whole set of one of its runs";
            }
        }
    }
}

namespace {

bool ended_by(int pid, std::chrono::steady_clock::time_point deadline)
{
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        // WNOWAIT leaves the exited child waitable for finish_child_run, and WNOHANG makes each
        // check a poll. si_pid stays 0 while the child is still running, so the check also needs
        // si_pid to match.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        // Checks every 10 ms until the deadline.
        usleep(10000);
    }
    return false;
}

std::string waiting_message(const char* program, const fs::path& folder)
{
    // The whole line the run must print once while it waits past the quiet bound.
    return std::string(program) + ": working folder " + folder.string() +
           ": waiting for its lock, which another process holds; Ctrl-C stops the run and keeps the earlier "
           "results\n";
}

// The calendar second at which the console's end time line says the run ended; -1 when none.
std::time_t end_time_of(const std::string& console, std::time_t from, std::time_t to)
{
    const std::string heading = "End time: ";
    const std::size_t at = console.find(heading);
    // Each second from start to finish is tried against the text after the heading. The result is
    // -1 when there is no heading or no second matches.
    for (std::time_t second = from; at != std::string::npos && second <= to; second++)
        if (e2e::is_time_text(console, at + heading.size(), second, second))
            return second;
    return -1;
}

}  // namespace

TEST(output_files, a_lock_that_another_process_keeps_is_waited_for_until_it_is_free)
{
    // Anyone who may read a shared folder may lock it, for as long as they like. The run waits,
    // says so once past the quiet bound, and can still be stopped meanwhile.
    struct lock_case {
        const char* what;
        int stop_signal;     // sent to the run at `seconds`; 0: the lock is released then
        double seconds;
    };
    // The quiet bound is the wait after which the run says it is waiting. Ctrl-C comes within it,
    // and the kill and the release come after it.
    const lock_case cases[] = {
        {"released after the quiet bound", 0, folder_lock_quiet_seconds + 2.0},
        {"Ctrl-C in the quiet wait", SIGINT, 1.0},
        {"kill after the bound", SIGTERM, folder_lock_quiet_seconds + 1.0},
    };
    const program_settings& settings = *find_program_settings("Zorvek");
    const std::map<std::string, std::string> earlier = earlier_files(settings);
    const std::map<std::string, std::string> replaced = new_files(settings);
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = make_folder(earlier);
        const pid_t keeper = keep_the_lock_of(folder);
        ASSERT_GT(keeper, 0);
        const auto started = std::chrono::steady_clock::now();
        const std::time_t started_at = std::time(nullptr);
        const child_run child = start_in_child(settings, core_functions(), folder, counts);
        const auto moment = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(c.seconds));
        // Until the moment of the case, the run must still be waiting.
        EXPECT_FALSE(ended_by(child.pid, moment)) << "the run went on while another process held the lock";
        // Read before the lock is freed, so a run that waited has an end time at or after this
        // second.
        const std::time_t released_at = std::time(nullptr);
        if (c.stop_signal != 0)
            kill(child.pid, c.stop_signal);
        // The keeper is killed in every case, so the lock is freed even when the run has been
        // stopped.
        kill(keeper, SIGKILL);
        waitpid(keeper, nullptr, 0);
        const run_outcome run = finish_child_run(child);
        fs::remove_all(folder);
        if (c.stop_signal != 0) {
            EXPECT_EQ(run.stop_signal, c.stop_signal);
            EXPECT_EQ(run.after.files, earlier) << "the earlier set and nothing else";
            continue;
        }
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.messages, waiting_message("Zorvek", folder)) << "said once";
        EXPECT_EQ(run.after.files, replaced);
        const std::time_t ended_at = end_time_of(run.console, started_at, std::time(nullptr));
        // The end time line is written only once the run holds the lock, so it cannot come before
        // the release.
        EXPECT_GE(ended_at, released_at) << "the end time line comes once the lock is held";
    }
}

namespace {

int in_replacement[2] = {-1, -1};  // the first run says here that it is in its replacement
bool stopped_in_replacement = false;  // Ctrl-Z there; otherwise every rename takes long

int rename_of_a_held_run(const char* from, const char* to)
{
    // Counts the renames of the one run that uses this seam.
    static int renames = 0;
    // Without Ctrl-Z, each rename waits 1.5 s, so the replacement lasts long enough for the second
    // run to start during it.
    if (!stopped_in_replacement)
        usleep(1500000);
    const int result = system_file_calls.rename(from, to);
    // After the second rename the run is in the middle of its replacement. It tells the test, then
    // in the stopped case stops itself as Ctrl-Z would.
    if (++renames == 2) {
        if (write(in_replacement[1], "r", 1) != 1)
            _exit(100);
        if (stopped_in_replacement)
            raise(SIGSTOP);
    }
    return result;
}

}  // namespace

TEST(output_files, a_run_held_in_its_replacement_keeps_the_next_one_waiting)
{
    const std::string data = "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\ng3 1 3 2 5 4 6\n";
    const program_settings& settings = *find_program_settings("Malidor");
    const std::map<std::string, std::string> second_set = completed_run_files(settings, data, "3 6");
    std::map<std::string, std::string> earlier = earlier_files(settings);
    earlier["data.txt"] = data;
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "the first run stopped in its replacement" : "the first run's renames slow");
        stopped_in_replacement = stopped;
        ASSERT_EQ(pipe(in_replacement), 0);
        pipeline held = core_functions();
        held.file_system.rename = rename_of_a_held_run;
        const fs::path folder = make_folder(earlier);
        const child_run first = start_in_child(settings, held, folder, "2 6");
        char said = 0;
        // The second run starts only after this byte, so it always finds the first run in its
        // replacement.
        ASSERT_EQ(read(in_replacement[0], &said, 1), 1);
        close(in_replacement[0]);
        close(in_replacement[1]);
        const child_run second = start_in_child(settings, core_functions(), folder, "3 6");
        if (stopped) {
            // While the first run is stopped, the second must wait past its quiet bound and not
            // replace anything.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(folder_lock_quiet_seconds + 1);
            EXPECT_FALSE(ended_by(second.pid, bound)) << "replaced while the first run was stopped";
            // SIGCONT lets the first run finish, which frees the folder for the second.
            kill(first.pid, SIGCONT);
        }
        const run_outcome first_run = finish_child_run(first);
        const run_outcome second_run = finish_child_run(second);
        fs::remove_all(folder);
        EXPECT_EQ(first_run.exit_status, 0);
        EXPECT_EQ(second_run.exit_status, 0);
        // The second run waited long enough to say so, exactly once.
        EXPECT_EQ(second_run.messages, waiting_message("Malidor", folder));
        // The second run replaced last, so the folder holds its whole set.
        EXPECT_EQ(second_run.after.files, second_set) << "the whole set of the run that replaced last";
    }
}
