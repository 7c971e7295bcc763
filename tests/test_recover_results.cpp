// The recovery script after runs killed outright: whichever step a run was killed at, the script
// leaves exactly the earlier seven or the new seven, and nothing else of theirs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/network_writers.h"
#include "core/pipeline.h"
#include "core/program_settings.h"
#include "spearman/rank_transform.h"
#include "tests/folder_runs.h"

namespace fs = std::filesystem;
using namespace folder_runs;

namespace {

// Two counts on one file give two different sets.
const char* const data_text = "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\ng3 6 5 4 3 2 1\n";
const char* const first_counts = "2 6";
const char* const second_counts = "3 6";
constexpr int all_files = 0x7f;

std::map<std::string, std::string> earlier_files(const program_settings& settings, int chosen)
{
    return data_and_earlier_files(settings, data_text, chosen);
}

std::map<std::string, std::string> completed_run_files(const program_settings& settings, const char* counts)
{
    return folder_runs::completed_run_files(settings, data_text, counts);
}

// One call that changed the folder: create, link, rename or unlink, of `name` (to `target`).
struct file_call {
    std::string kind;
    std::string name;
    std::string target;
};

// The seam: each call that changes the folder is counted, and the run is killed outright right
// after call `kill_after`, or each is recorded.
struct seam_plan {
    int kill_after = 0;
    bool without_links = false;  // a file system without hard links
    int calls = 0;
    std::vector<file_call>* record = nullptr;
};

seam_plan seam;

void counted(const char* kind, const char* name, const char* target = "")
{
    if (seam.record != nullptr)
        seam.record->push_back({kind, name, target});
    if (++seam.calls == seam.kill_after)
        raise(SIGKILL);
}

int seam_create(const char* name)
{
    const int descriptor = system_file_calls.create_new_file(name);
    if (descriptor >= 0)
        counted("create", name);
    return descriptor;
}

int seam_link(const char* existing, const char* new_name)
{
    if (seam.without_links) {
        errno = EPERM;
        return -1;
    }
    const int result = system_file_calls.link(existing, new_name);
    if (result == 0)
        counted("link", existing, new_name);
    return result;
}

int seam_rename(const char* from, const char* to)
{
    const int result = system_file_calls.rename(from, to);
    if (result == 0)
        counted("rename", from, to);
    return result;
}

int seam_unlink(const char* name)
{
    const int result = system_file_calls.unlink(name);
    if (result == 0)
        counted("unlink", name);
    return result;
}

pipeline seam_functions(int kill_after, bool without_links)
{
    seam = seam_plan{};
    seam.kill_after = kill_after;
    seam.without_links = without_links;
    pipeline functions = core_functions();
    functions.file_system = {seam_create, seam_link, seam_rename, seam_unlink, system_file_calls.set_access_list};
    return functions;
}

// The calls a run makes in a folder like `folder`, recorded in a copy of it: the steps a run can
// be killed after.
std::vector<file_call> calls_of_run(const program_settings& settings, const fs::path& folder, const char* counts,
                                    bool without_links)
{
    const fs::path copy = make_folder({});
    fs::copy(folder, copy);
    std::vector<file_call> calls;
    const pipeline functions = seam_functions(0, without_links);
    seam.record = &calls;
    const run_outcome run = run_here(settings, functions, copy, counts);
    seam.record = nullptr;
    fs::remove_all(copy);
    EXPECT_EQ(run.exit_status, 0);
    return calls;
}

// 1-based; 0 when there is none.
std::size_t position_of(const std::vector<file_call>& calls, const std::function<bool(const file_call&)>& wanted)
{
    for (std::size_t k = 0; k < calls.size(); k++)
        if (wanted(calls[k]))
            return k + 1;
    return 0;
}

std::size_t position_of_putting_in_place(const std::vector<file_call>& calls, const std::string& name)
{
    return position_of(calls, [&](const file_call& c) { return c.kind == "rename" && c.target == name; });
}

std::string text_of(const file_call& call)
{
    return call.kind + " " + call.name + (call.target.empty() ? "" : " " + call.target);
}

struct killed_run {
    int pid = -1;
    run_outcome outcome;
};

// A run in `folder` in a child process, killed outright after call `kill_after` (it completes
// when there are fewer).
killed_run run_killed_after(const program_settings& settings, const fs::path& folder, const char* counts,
                            int kill_after, bool without_links)
{
    const child_run child = start_in_child(settings, seam_functions(kill_after, without_links), folder, counts);
    return {child.pid, finish_child_run(child)};
}

// A run in `folder`, killed outright with four of its files put in place: its replacement cut.
killed_run killed_with_four_files_in_place(const program_settings& settings, const fs::path& folder)
{
    const std::vector<file_call> calls = calls_of_run(settings, folder, first_counts, false);
    const std::size_t fourth_in_place = position_of_putting_in_place(calls, names_of(settings)[3]);
    return run_killed_after(settings, folder, first_counts, static_cast<int>(fourth_in_place), false);
}

struct script_run {
    int pid = -1;
    int output = -1;
    int messages = -1;
};

struct script_outcome {
    int exit_status = -1;
    std::string output;
    std::string messages;
};

// `become`, when given, sets up the child first (it may end it with status 100 when it cannot).
script_run start_script(const fs::path& folder, const std::vector<std::string>& arguments,
                        void (*become)() = nullptr)
{
    script_run run;
    int output[2], messages[2];
    if (pipe(output) != 0 || pipe(messages) != 0)
        return run;
    run.pid = fork();
    if (run.pid == 0) {
        if (become != nullptr)
            become();
        dup2(output[1], STDOUT_FILENO);
        dup2(messages[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        close(messages[0]);
        close(messages[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>(RECOVER_SCRIPT)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp("bash", argv.data());
        _exit(127);
    }
    close(output[1]);
    close(messages[1]);
    run.output = output[0];
    run.messages = messages[0];
    return run;
}

std::string read_to_end(int descriptor)
{
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    close(descriptor);
    return text;
}

// Its messages are a few lines, far less than a pipe holds: they can wait until the output ends.
script_outcome finish_script(const script_run& run)
{
    script_outcome outcome;
    if (run.pid < 0)
        return outcome;
    outcome.output = read_to_end(run.output);
    outcome.messages = read_to_end(run.messages);
    int status = 0;
    waitpid(run.pid, &status, 0);
    if (WIFEXITED(status))
        outcome.exit_status = WEXITSTATUS(status);
    return outcome;
}

script_outcome run_script(const fs::path& folder, const std::vector<std::string>& arguments,
                          void (*become)() = nullptr)
{
    return finish_script(start_script(folder, arguments, become));
}

// The folder's files after the script for `program`, which must succeed quietly.
std::map<std::string, std::string> recovered(const fs::path& folder, const char* program, std::string* output = nullptr)
{
    const script_outcome script = run_script(folder, {program});
    EXPECT_EQ(script.exit_status, 0) << script.messages;
    EXPECT_EQ(script.messages, "");
    if (output != nullptr)
        *output = script.output;
    const folder_contents after = read_folder(folder);
    EXPECT_TRUE(after.folders.empty());
    return after.files;
}

// As once the process ids have wrapped around: the next process takes the first free id after
// `pid`. Where the ids cannot be set, they come in their order.
void next_process_ids_after(long pid)
{
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid;
}

long read_number(const char* path)
{
    long value = 0;
    std::ifstream(path) >> value;
    return value;
}

}  // namespace

TEST(recover_results, a_run_killed_after_any_step_leaves_the_earlier_set_or_the_new_one)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const std::vector<std::string> names = names_of(settings);
    const std::map<std::string, std::string> replaced = completed_run_files(settings, first_counts);
    for (const bool without_links : {false, true})
        for (const int chosen : {all_files, all_files & ~(1 << 2) & ~(1 << 5)}) {
            const std::map<std::string, std::string> earlier = earlier_files(settings, chosen);
            const fs::path model = make_folder(earlier);
            const std::vector<file_call> calls = calls_of_run(settings, model, first_counts, without_links);
            fs::remove_all(model);
            const std::size_t last_in_place = position_of_putting_in_place(calls, names.back());
            ASSERT_GT(last_in_place, 0u);
            // One past the last call the run completes.
            for (std::size_t k = 1; k <= calls.size() + 1; k++) {
                SCOPED_TRACE(std::string(without_links ? "without hard links" : "with hard links") +
                             ", earlier files " + std::to_string(chosen) + ", killed after call " + std::to_string(k) +
                             (k <= calls.size() ? ": " + text_of(calls[k - 1]) : ": none, it completes"));
                const fs::path folder = make_folder(earlier);
                const killed_run run = run_killed_after(settings, folder, first_counts, static_cast<int>(k),
                                                        without_links);
                EXPECT_EQ(run.outcome.stop_signal, k <= calls.size() ? SIGKILL : 0);
                std::string output;
                EXPECT_EQ(recovered(folder, settings.name, &output), k >= last_in_place ? replaced : earlier);
                if (k >= calls.size())  // the last call removes the last backup
                    EXPECT_EQ(output, "nothing to recover\n");
                else
                    EXPECT_NE(output.find("run " + std::to_string(run.pid) + " "), std::string::npos) << output;
                fs::remove_all(folder);
            }
        }
}

namespace {

struct chosen_step {
    std::string what;
    std::size_t position;  // 1-based call after which the run is killed; past the last: none
};

// The steps a run is killed after when another run follows or went before. Each is a kill: a run
// that completes after a killed one leaves no trace of its own.
std::vector<chosen_step> steps_of_interest(const std::vector<file_call>& calls, const std::vector<std::string>& names)
{
    const std::size_t second_in_place = position_of_putting_in_place(calls, names[1]);
    const std::size_t fourth_in_place = position_of_putting_in_place(calls, names[3]);
    const std::size_t whole_in_place = position_of_putting_in_place(calls, names.back());
    const std::size_t first_removal = position_of(calls, [](const file_call& c) { return c.kind == "unlink"; });
    std::vector<chosen_step> steps = {
        {"its third temporary created", 3},
        {"its seventh temporary created", 7},
        {"its first file put in place", position_of_putting_in_place(calls, names[0])},
        {"the second file's backup made", second_in_place - 1},
        {"the fourth file's backup made", fourth_in_place - 1},
        {"its fourth file put in place", fourth_in_place},
        {"its whole set put in place", whole_in_place},
    };
    if (first_removal > whole_in_place)
        steps.push_back({"one backup removed", first_removal});
    return steps;
}

const chosen_step& step_named(const std::vector<chosen_step>& steps, const std::string& what)
{
    for (const chosen_step& step : steps)
        if (step.what == what)
            return step;
    ADD_FAILURE() << "no step " << what;
    return steps.back();
}

}  // namespace

TEST(recover_results, two_killed_runs_are_undone_the_last_replacement_first)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const std::vector<std::string> names = names_of(settings);
    const std::map<std::string, std::string> first_set = completed_run_files(settings, first_counts);
    const std::map<std::string, std::string> second_set = completed_run_files(settings, second_counts);
    // The second run gets the lower process id, so that only the files' times tell the order.
    const long low_ids = read_number("/proc/sys/kernel/pid_max") / 4;
    const long high_ids = 2 * low_ids;
    struct two_runs_case {
        bool without_links;
        int earlier;             // the files there before the first run
        const char* first_kill;  // the first run's step
    };
    // Without its first two earlier files, the first run backs up none before its cut point.
    const two_runs_case cases[] = {
        {false, all_files, "its first file put in place"},
        {false, all_files, "the fourth file's backup made"},
        {true, all_files, "the fourth file's backup made"},
        {false, all_files, "one backup removed"},
        {false, all_files & ~3, "its first file put in place"},
        // Its only backup a link of the file still at its name, which the second run links again.
        {false, all_files & ~1, "the second file's backup made"},
        {true, all_files & ~3, "its fourth file put in place"},
        {true, all_files & ~3, "one backup removed"},
    };
    for (const two_runs_case& c : cases) {
        const std::map<std::string, std::string> earlier = earlier_files(settings, c.earlier);
        const fs::path model = make_folder(earlier);
        const std::vector<file_call> first_calls = calls_of_run(settings, model, first_counts, c.without_links);
        const std::size_t a = step_named(steps_of_interest(first_calls, names), c.first_kill).position;
        run_killed_after(settings, model, first_counts, static_cast<int>(a), c.without_links);
        const std::vector<file_call> second_calls = calls_of_run(settings, model, second_counts, c.without_links);
        fs::remove_all(model);
        const bool first_whole = a >= position_of_putting_in_place(first_calls, names.back());
        const std::size_t second_in_place = position_of_putting_in_place(second_calls, names.back());
        for (const chosen_step& b : steps_of_interest(second_calls, names)) {
            SCOPED_TRACE(std::string(c.without_links ? "without hard links" : "with hard links") +
                         ", earlier files " + std::to_string(c.earlier) + ", first run killed after " +
                         c.first_kill + ", second after " + b.what);
            const fs::path folder = make_folder(earlier);
            next_process_ids_after(high_ids);
            const killed_run first = run_killed_after(settings, folder, first_counts, static_cast<int>(a),
                                                      c.without_links);
            // Files are dated at the clock's tick: a second run replaces a tick later at least.
            usleep(20000);
            next_process_ids_after(low_ids);
            const killed_run second = run_killed_after(settings, folder, second_counts,
                                                       static_cast<int>(b.position), c.without_links);
            EXPECT_EQ(first.outcome.stop_signal, SIGKILL);
            EXPECT_EQ(second.outcome.stop_signal, SIGKILL);
            const std::map<std::string, std::string>& expected =
                b.position >= second_in_place ? second_set : first_whole ? first_set : earlier;
            EXPECT_EQ(recovered(folder, settings.name), expected);
            fs::remove_all(folder);
        }
    }
}

namespace {

// Stops its own run in the network writer, once the seven temporaries exist and before the
// replacement takes the folder's lock.
void networks_stopped(int num_variables, int num_observations, const double* z_values, const std::vector<double>& m,
                      std::ostream* const* outputs, const std::vector<std::string>& labels,
                      const program_settings& settings)
{
    raise(SIGSTOP);
    write_network_files(num_variables, num_observations, z_values, m, outputs, labels, settings);
}

std::set<std::string> names_in(const std::map<std::string, std::string>& files)
{
    std::set<std::string> names;
    for (const auto& file : files)
        names.insert(file.first);
    return names;
}

}  // namespace

TEST(recover_results, a_run_still_going_keeps_its_files_and_then_puts_its_set_in_place)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const std::vector<std::string> names = names_of(settings);
    const std::map<std::string, std::string> earlier = earlier_files(settings, all_files);
    const fs::path folder = make_folder(earlier);
    // Beside it, a run killed with four files replaced.
    killed_with_four_files_in_place(settings, folder);

    pipeline functions = core_functions();
    functions.write_network_files = networks_stopped;
    const child_run going = start_in_child(settings, functions, folder, second_counts);
    int status = 0;
    ASSERT_EQ(waitpid(going.pid, &status, WUNTRACED), going.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    std::string output;
    const std::map<std::string, std::string> files = recovered(folder, settings.name, &output);
    kill(going.pid, SIGCONT);
    const run_outcome finished = finish_child_run(going);

    std::set<std::string> expected_names = names_in(earlier);
    for (const std::string& name : names)
        expected_names.insert(name + "." + std::to_string(going.pid) + ".tmp");
    EXPECT_EQ(names_in(files), expected_names);
    for (const auto& [name, content] : earlier)
        EXPECT_EQ(files.at(name), content) << name;
    EXPECT_NE(output.find("left alone the files of run " + std::to_string(going.pid) + ", which is still going"),
              std::string::npos)
        << output;
    EXPECT_EQ(finished.exit_status, 0);
    EXPECT_EQ(finished.after.files, completed_run_files(settings, second_counts));
    fs::remove_all(folder);
}

TEST(recover_results, another_programs_files_and_other_files_are_left_alone)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const program_settings& other = *find_program_settings("Hulvane");
    // Near the leftovers' names, but none of them; of a process id no process can have.
    const std::map<std::string, std::string> decoys = {
        {"notes.txt", "notes\n"},
        {"Malidor_matrix.xls.old.tmp", "old\n"},
        {"Malidor_matrix.xls.99999999x.bak", "x\n"},
        {"Malidor_summary.txt.99999999.tmp", "summary\n"},
        {"Malidor_network_0.01.sif.99999999-x.bak", "-x\n"},
    };
    std::map<std::string, std::string> earlier = earlier_files(settings, all_files);
    std::map<std::string, std::string> before = earlier;
    before.insert(decoys.begin(), decoys.end());
    const std::map<std::string, std::string> others = earlier_files(other, all_files);
    before.insert(others.begin(), others.end());

    const fs::path folder = make_folder(before);
    for (const program_settings* program : {&other, &settings}) {
        killed_with_four_files_in_place(*program, folder);
    }
    std::map<std::string, std::string> expected = earlier;
    expected.insert(decoys.begin(), decoys.end());
    for (const auto& [name, content] : read_folder(folder).files)
        if (name.rfind("Hulvane_", 0) == 0)
            expected[name] = content;
    EXPECT_GT(expected.size(), before.size()) << "the other program's run left its leftovers";
    EXPECT_EQ(recovered(folder, settings.name), expected);
    fs::remove_all(folder);
}

TEST(recover_results, every_program_of_the_family_is_recovered)
{
    for (const program_settings& settings : program_table) {
        SCOPED_TRACE(settings.name);
        const std::map<std::string, std::string> earlier = earlier_files(settings, all_files);
        const fs::path folder = make_folder(earlier);
        killed_with_four_files_in_place(settings, folder);
        EXPECT_EQ(recovered(folder, settings.name), earlier);
        fs::remove_all(folder);
    }
}

TEST(recover_results, a_backup_linked_back_by_hand_is_only_removed)
{
    // The earlier files put back with ln, the backups left: moving a backup onto its own file
    // would leave both names.
    const program_settings& settings = *find_program_settings("Malidor");
    const std::vector<std::string> names = names_of(settings);
    const std::map<std::string, std::string> earlier = earlier_files(settings, all_files);
    const fs::path folder = make_folder(earlier);
    const killed_run run = killed_with_four_files_in_place(settings, folder);
    for (int f = 0; f <= 3; f++) {
        const fs::path name = folder / names[f];
        fs::remove(name);
        fs::create_hard_link(folder / (names[f] + "." + std::to_string(run.pid) + ".bak"), name);
    }
    EXPECT_EQ(recovered(folder, settings.name), earlier);
    fs::remove_all(folder);
}

TEST(recover_results, two_runs_of_one_process_id_leave_the_folder_untouched)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const std::vector<std::string> names = names_of(settings);
    struct reused_case {
        const char* what;
        int name;               // the file whose leftover the earlier process of that id left
        const char* extension;
    };
    const reused_case cases[] = {{"two temporaries", 5, "tmp"}, {"two backups", 0, "bak"}};
    for (const reused_case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = make_folder(earlier_files(settings, all_files));
        const killed_run run = killed_with_four_files_in_place(settings, folder);
        std::ofstream(folder / (names[c.name] + "." + std::to_string(run.pid) + "-1." + c.extension)) << "older\n";
        const folder_contents before = read_folder(folder);
        const script_outcome script = run_script(folder, {settings.name});
        EXPECT_EQ(script.exit_status, 1);
        EXPECT_EQ(script.output, "");
        EXPECT_NE(script.messages.find("by hand"), std::string::npos) << script.messages;
        EXPECT_EQ(read_folder(folder).files, before.files);
        fs::remove_all(folder);
    }
}

TEST(recover_results, a_missing_or_unknown_program_is_refused)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const fs::path folder = make_folder(earlier_files(settings, all_files));
    killed_with_four_files_in_place(settings, folder);
    const folder_contents before = read_folder(folder);
    const std::vector<std::vector<std::string>> refused = {{}, {""}, {"malidor"}, {"Malido"}, {"Malidor_matrix.xls"},
                                                           {"*"}};
    for (const std::vector<std::string>& arguments : refused) {
        SCOPED_TRACE(arguments.empty() ? "no argument" : "\"" + arguments[0] + "\"");
        const script_outcome script = run_script(folder, arguments);
        EXPECT_EQ(script.exit_status, 1);
        EXPECT_EQ(script.output, "");
        EXPECT_NE(script.messages, "");
        EXPECT_EQ(read_folder(folder).files, before.files);
    }
    fs::remove_all(folder);
}

namespace {

constexpr uid_t folder_user = 65534;

// Status 100 where the user cannot be taken or may not read the script.
void become_folder_user()
{
    if (setgid(folder_user) != 0 || setuid(folder_user) != 0 || access(RECOVER_SCRIPT, R_OK) != 0)
        _exit(100);
}

}  // namespace

TEST(recover_results, a_folder_it_may_not_read_is_left_untouched)
{
    // Its user may write and enter it (mode 0333) but not list it: no leftover can be found.
    const program_settings& settings = *find_program_settings("Malidor");
    const fs::path folder = make_folder(earlier_files(settings, all_files));
    killed_with_four_files_in_place(settings, folder);
    const folder_contents before = read_folder(folder);
    ASSERT_EQ(chown(folder.c_str(), folder_user, folder_user), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
    const script_outcome script = run_script(folder, {settings.name}, become_folder_user);
    chmod(folder.c_str(), 0700);
    if (script.exit_status == 100) {
        fs::remove_all(folder);
        GTEST_SKIP() << "the script cannot be run as user " << folder_user;
    }
    EXPECT_EQ(script.exit_status, 1);
    EXPECT_EQ(script.output, "");
    EXPECT_NE(script.messages.find("cannot be read"), std::string::npos) << script.messages;
    EXPECT_EQ(read_folder(folder).files, before.files);
    fs::remove_all(folder);
}

namespace {

bool still_going(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

}  // namespace

TEST(recover_results, it_waits_for_the_lock_that_a_replacement_holds)
{
    const program_settings& settings = *find_program_settings("Malidor");
    const std::map<std::string, std::string> earlier = earlier_files(settings, all_files);
    const fs::path folder = make_folder(earlier);
    killed_with_four_files_in_place(settings, folder);
    const folder_contents before = read_folder(folder);
    const pid_t keeper = keep_the_lock_of(folder);
    ASSERT_GT(keeper, 0);
    const script_run script = start_script(folder, {settings.name});
    usleep(300000);
    const bool waited = still_going(script.pid);
    const std::map<std::string, std::string> while_locked = read_folder(folder).files;
    kill(keeper, SIGKILL);
    waitpid(keeper, nullptr, 0);
    const script_outcome outcome = finish_script(script);
    EXPECT_TRUE(waited);
    EXPECT_EQ(while_locked, before.files);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(std::count(outcome.messages.begin(), outcome.messages.end(), '\n'), 1) << outcome.messages;
    EXPECT_NE(outcome.messages.find("lock"), std::string::npos) << outcome.messages;
    EXPECT_EQ(read_folder(folder).files, earlier);
    fs::remove_all(folder);
}
