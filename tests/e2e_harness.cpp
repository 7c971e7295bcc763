/*
 * Runs one of the built programs as a child process in a fresh temporary folder, records what it
 * prints, how it exits and what it leaves behind, and checks all of it against results built from
 * the reference functions. run_in_fresh_folder fills the folder as the run_setup asks, starts the
 * child with the chosen console target, limits and user, and stamps the run with start and finish
 * seconds. compute_expected_run derives the expected files and transcript for a program's settings
 * row. compare_run then matches the two, using the start and finish seconds as the window in which
 * each marked time text must fall.
 */
#include "tests/e2e_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/reference/reference.h"

namespace fs = std::filesystem;

namespace e2e {

// Marks, in an expected transcript, the place of one 25-byte time text: the mark is one byte
// there, while match_transcript consumes 25 bytes of output for it and transcript_length counts 24
// extra.
const char* const time_mark = "\x01";

namespace {

// Pairs a program name given on the command line with the built executable's path; program_path
// searches the table front to back.
struct named_path {
    const char* name;
    const char* path;
};

// The paths come from the build (generator expressions in tests/CMakeLists.txt).
const named_path program_paths[] = {
    {"Zorvek", PROGRAM_PATH_Zorvek},
    {"Malidor", PROGRAM_PATH_Malidor},
    {"Tressin", PROGRAM_PATH_Tressin},
    {"Quavel", PROGRAM_PATH_Quavel},
    {"Bendrik", PROGRAM_PATH_Bendrik},
    {"Ostrane", PROGRAM_PATH_Ostrane},
    {"Hulvane", PROGRAM_PATH_Hulvane},
    {"reference_Zorvek", PROGRAM_PATH_reference_Zorvek},
    {"reference_Malidor", PROGRAM_PATH_reference_Malidor},
    {"reference_Tressin", PROGRAM_PATH_reference_Tressin},
    {"reference_Quavel", PROGRAM_PATH_reference_Quavel},
    {"reference_Bendrik", PROGRAM_PATH_reference_Bendrik},
    {"reference_Ostrane", PROGRAM_PATH_reference_Ostrane},
    {"reference_Hulvane", PROGRAM_PATH_reference_Hulvane},
};

// One row per program, found by name through expected_settings; compute_expected_run reads the
// method, the partial order and matrix_stored_diagonal, and the reference writers receive the
// whole row.
const program_settings settings_rows[7] = {
    {"Zorvek", correlation_method::pearson, 0, " r0pos ", " r0neg ", true, true,
     "ZEROTH ORDER PEARSON CORRELATION MATRIX"},
    {"Malidor", correlation_method::pearson, 1, " r2pos ", " r2neg ", false, false,
     "COMBINED FIRST ORDER PEARSON CORRELATION MATRIX"},
    {"Tressin", correlation_method::pearson, 2, " r2pos ", " r2neg ", true, false,
     "COMBINED SECOND ORDER PEARSON CORRELATION MATRIX"},
    {"Quavel", correlation_method::pearson, 3, " r3pos ", " r3neg ", false, false,
     "COMBINED THIRD ORDER PEARSON CORRELATION MATRIX"},
    {"Bendrik", correlation_method::spearman, 0, " r2pos ", " r2neg ", false, false,
     "ZEROTH ORDER SPEARMAN CORRELATION MATRIX"},
    {"Ostrane", correlation_method::spearman, 1, " r2pos ", " r2neg ", false, false,
     "COMBINED FIRST ORDER SPEARMAN CORRELATION MATRIX"},
    {"Hulvane", correlation_method::spearman, 2, " r2pos ", " r2neg ", false, false,
     "COMBINED SECOND ORDER SPEARMAN CORRELATION MATRIX"},
};

// Used in order with the files names[1..3] and names[4..6], so entry 0 produces the files ending
// "0.01", entry 1 "0.001" and entry 2 "0.0001".
const double level_z[3] = {2.5758, 3.2905, 3.8906};

// Binary mode writes the bytes exactly as given, with no line-end translation.
void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened streams nothing, so the result is an empty string.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Local time of `when` in ctime's form with a zero-padded day, by strftime in the C locale.
std::string time_text_of(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    // The text setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before switching; a null result restores "C".
    const char* previous = std::setlocale(LC_TIME, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_TIME, "C");
    // %d pads the day with a zero, and the C locale fixes the English names; with a four-digit
    // year the text is 25 characters including the newline.
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local);
    std::setlocale(LC_TIME, saved.c_str());
    return text;
}

// Where two texts first differ, with the line and a little of each side.
std::string first_difference(const std::string& expected, const std::string& actual)
{
    // Stops at the first unequal byte or at the end of the shorter text, so equal texts give their
    // common length.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        at++;
    // Lines are counted in `expected` before `at` only; both texts agree there, so either would
    // give the same count.
    std::size_t line = 1;
    for (std::size_t k = 0; k < at; k++)
        if (expected[k] == '\n')
            line++;
    auto excerpt = [at](const std::string& text) {
        std::string shown;
        for (std::size_t k = at; k < text.size() && k < at + 40; k++) {
            const char c = text[k];
            if (c == '\n')
                shown += "\\n";
            else if (c == '\t')
                shown += "\\t";
            else if (c == '\r')
                shown += "\\r";
            else if (c == *time_mark)
                shown += "<time>";
            else
                shown += c;
        }
        return at >= text.size() ? std::string("<end>") : "\"" + shown + "\"";
    };
    return "byte " + std::to_string(at) + " (line " + std::to_string(line) + "): expected " + excerpt(expected) +
           ", found " + excerpt(actual);
}

// Each line ends with a time mark and no '\n', because the time text carries its own newline.
// Order 1 uses the "gene ... at time = " wording; any order other than 1 or 2 takes the
// three-number form.
void append_progress_line(std::string& out, int partial_order, int a, int b, int c)
{
    if (partial_order == 1)
        out += "Controlled for gene " + std::to_string(a) + " at time = ";
    else if (partial_order == 2)
        out += "Controlled for " + std::to_string(a) + " and " + std::to_string(b) + " Time: ";
    else
        out += "Controlled for " + std::to_string(a) + ", " + std::to_string(b) + " and " + std::to_string(c) +
               " Time: ";
    out += time_mark;
}

// In the child, before exec. SIGXFSZ keeps its default action: the program itself must turn a
// file grown past the limit into a failed write.
bool apply_limits(const run_setup& setup)
{
    // A limit of 0 leaves the inherited one in place; soft and hard limits are set equal, so the
    // program cannot raise them again.
    if (setup.address_space_limit != 0) {
        const rlimit limit{setup.address_space_limit, setup.address_space_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return false;
    }
    if (setup.file_size_limit != 0) {
        const rlimit limit{setup.file_size_limit, setup.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
    }
    if (setup.open_files_limit != 0) {
        const rlimit limit{setup.open_files_limit, setup.open_files_limit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
    }
    return true;
}

// Reads both pipes to their ends, whichever has something, so that neither writer blocks. An end
// of -1 is no pipe.
void read_both(int out, std::string& out_text, int err, std::string& err_text)
{
    // poll skips entries whose descriptor is negative, so an end of -1 takes part without ever
    // being read.
    pollfd ends[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&out_text, &err_text};
    // The loop runs until every real end has reached its end or failed; if poll itself fails,
    // reading stops with whatever has already arrived.
    int open_ends = (out >= 0 ? 1 : 0) + (err >= 0 ? 1 : 0);
    char chunk[65536];
    while (open_ends > 0) {
        if (poll(ends, 2, -1) < 0)
            break;
        for (int k = 0; k < 2; k++) {
            if (ends[k].fd < 0 || ends[k].revents == 0)
                continue;
            // A read of 0 (end of stream) or a failure other than EINTR closes that end, and it is
            // never polled again.
            const ssize_t got = read(ends[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[k]->append(chunk, static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                close(ends[k].fd);
                ends[k].fd = -1;
                open_ends--;
            }
        }
    }
}

// The folder's contents as the setup asks.
void place_folder_contents(const run_setup& setup, const fs::path& folder)
{
    // Files, folders and links come first; data.txt is placed last, so for the file kinds it
    // replaces any file of that name in files_before.
    for (const auto& [name, content] : setup.files_before)
        write_file(folder / name, content);
    for (const std::string& name : setup.folders_before)
        fs::create_directory(folder / name);
    for (const auto& [name, target] : setup.links_before)
        fs::create_symlink(target, folder / name);
    if (setup.data_kind == data_file::file || setup.data_kind == data_file::unreadable)
        write_file(folder / "data.txt", setup.data);
    // The mode is removed only after the content is written; collect_folder adds owner read back
    // so the content can still be compared.
    if (setup.data_kind == data_file::unreadable)
        fs::permissions(folder / "data.txt", fs::perms::none);
    if (setup.data_kind == data_file::directory)
        fs::create_directory(folder / "data.txt");
}

struct run_user {
    // user and group are used only when `change` is true.
    uid_t user = 0;
    gid_t group = 0;
    bool change = false;   // false: the program runs as the tests do
    std::string program;  // the program that the child runs
};

// Root reads any file whatever its mode, so a run that must meet permissions runs as another user,
// who is given the root folder and everything in it, the program included: the build folder may
// lie where that user cannot reach (a clone in a private temporary folder).
bool hand_to_user(const run_setup& setup, const fs::path& root, run_user& as)
{
    as = run_user{};
    // The built program is run in place unless the user is switched.
    as.program = program_path(setup.program);
    // The user is switched only when one is asked for and the tests run as root; otherwise this
    // succeeds with nothing changed.
    if (setup.run_as_user == 0 || geteuid() != 0)
        return true;
    std::error_code copy_error;
    // The program is copied into the root folder so that it lies where the new owner can reach it.
    fs::copy_file(as.program, root / "program", copy_error);
    if (copy_error)
        return false;
    as.program = (root / "program").string();
    as.user = setup.run_as_user;
    const passwd* account = getpwuid(as.user);
    // Without an account entry, the group id is taken equal to the user id.
    as.group = account ? account->pw_gid : as.user;
    as.change = true;
    // lchown changes links themselves and not their targets, so links placed in the folder leave
    // whatever they point at untouched.
    if (lchown(root.c_str(), as.user, as.group) != 0)
        return false;
    // The recursive iterator does not follow links by default, so only entries inside root are
    // handed over.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (lchown(entry.path().c_str(), as.user, as.group) != 0)
            return false;
    return true;
}

// The two ends of the program's standard output: `read_end` -1 when nothing is read back through
// a pipe.
bool open_console(const run_setup& setup, const fs::path& console_file, int& read_end, int& write_end)
{
    read_end = -1;
    write_end = -1;
    // Every write to /dev/full fails with ENOSPC, which tests how the program handles a failed
    // write to standard output.
    if (setup.console == console_target::full_device) {
        write_end = open("/dev/full", O_WRONLY | O_CLOEXEC);
        return write_end >= 0;
    }
    if (setup.console == console_target::file) {
        // The file lies in root beside the folder, so collect_folder does not see it;
        // run_in_fresh_folder reads it back after the run.
        write_end = open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return write_end >= 0;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end = ends[0];
    write_end = ends[1];
    // Once the only read end is closed, every write to the pipe fails with EPIPE, or raises
    // SIGPIPE unless that signal is ignored.
    if (setup.console == console_target::closed_pipe) {
        close(read_end);  // before the child starts, so that no reader is left anywhere
        read_end = -1;
    }
    return true;
}

// In the child: the program's standard streams, working folder, limits and user, then the program.
// The ends were opened close-on-exec; dup2 gives the program its own copies.
[[noreturn]] void start_program(const run_setup& setup, const fs::path& root, const fs::path& folder,
                                int console_end, int messages_end, const run_user& as)
{
    const std::string& path = as.program;
    // The distinct exit codes 126, 125, 124 and 127 tell which step before the program failed: the
    // streams or folder, the limits, the user switch, or exec.
    const int in = open((root / "console_in").c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, 0) < 0 || dup2(console_end, 1) < 0 || dup2(messages_end, 2) < 0 ||
        chdir(folder.c_str()) != 0)
        _exit(126);
    // The program starts with its three standard streams alone, whatever the test runner holds.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A signal set to be ignored stays ignored after exec, so the program sees the write fail
    // instead of being killed.
    if (setup.console == console_target::closed_pipe)
        signal(SIGPIPE, SIG_IGN);  // kept across exec: the write fails with EPIPE instead
    alarm(60);                     // survives exec: a hung program is killed
    if (!apply_limits(setup))
        _exit(125);
    // Supplementary groups and the group must be changed before setuid, because once the user is
    // switched the process can no longer change them.
    if (as.change && (setgroups(0, nullptr) != 0 || setgid(as.group) != 0 || setuid(as.user) != 0))
        _exit(124);
    // The program gets only its path as argv[0]; it reads its answers from console_in on standard
    // input.
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// What the run left in the folder, links not followed.
void collect_folder(const fs::path& folder, run_result& result)
{
    // Only the top level of the folder is listed.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The link test comes first because is_directory follows links, which would count a link
        // to a folder as a folder.
        if (entry.is_symlink())
            result.links[name] = fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            result.folders.push_back(name);
        else {
            // Owner read is added back so that a file left without permissions, such as the
            // unreadable data.txt, can be read for comparison.
            fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add);
            result.files[name] = read_file(entry.path());
        }
    }
}

}  // namespace

// An unknown name gives an empty path; execl in the child cannot run it, so the run ends with
// status 127, or hand_to_user fails when the user is switched.
std::string program_path(const std::string& program)
{
    for (const named_path& entry : program_paths)
        if (program == entry.name)
            return entry.path;
    return "";
}

void run_in_fresh_folder(const run_setup& setup, run_result& result)
{
    // The result is reset first, so an early return leaves it empty.
    result = run_result{};
    // mkdtemp replaces the trailing XXXXXX in place, writing through the string's buffer.
    std::string root_template = (fs::temp_directory_path() / "e2e.XXXXXX").string();
    if (!mkdtemp(root_template.data()))
        return;
    const fs::path root = root_template;
    const fs::path folder = root / "folder";
    // console_in and console_out sit in root beside the folder, so the program's working folder
    // holds only what the setup placed there.
    const fs::path console_file = root / "console_out";
    fs::create_directory(folder);
    place_folder_contents(setup, folder);
    write_file(root / "console_in", setup.console_input);

    run_user as;
    int console_read = -1, console_write = -1;
    int err_pipe[2] = {-1, -1};
    // Standard error always goes through a pipe, so that a limit on file sizes leaves it alone.
    const bool ready = open_console(setup, console_file, console_read, console_write) &&
                       pipe2(err_pipe, O_CLOEXEC) == 0 && hand_to_user(setup, root, as);
    // `started` is taken before fork and `finished` after waitpid, so every time text the program
    // prints falls between them.
    result.started = std::time(nullptr);
    // When setting up fails, no child is started and exit_status keeps its default.
    const pid_t child = ready ? fork() : -1;
    if (child == 0)
        start_program(setup, root, folder, console_write, err_pipe[1], as);
    // The parent must close its copies of the write ends; otherwise read_both would never see the
    // end of either pipe.
    for (const int end : {console_write, err_pipe[1]})
        if (end >= 0)
            close(end);
    if (child > 0) {
        // Both pipes are drained before waiting, so a full pipe cannot leave the child blocked
        // while the parent waits for it.
        read_both(console_read, result.console_output, err_pipe[0], result.messages);
        int status = 0;
        if (waitpid(child, &status, 0) == child)
            result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        for (const int end : {console_read, err_pipe[0]})
            if (end >= 0)
                close(end);
    }
    result.finished = std::time(nullptr);
    // For the file target, the output is read only after the child has finished.
    if (setup.console == console_target::file)
        result.console_output = read_file(console_file);

    // The folder is collected before root is removed; removal errors are ignored.
    collect_folder(folder, result);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Tries each second from `from` to `to` inclusive; when `from` is after `to`, nothing matches.
bool is_time_text(const std::string& text, std::size_t position, std::time_t from, std::time_t to)
{
    for (std::time_t when = from; when <= to; when++) {
        const std::string candidate = time_text_of(when);
        if (text.compare(position, candidate.size(), candidate) == 0)
            return true;
    }
    return false;
}

namespace {

// True when `part` begins the time text of a second from `from` to `to`.
bool begins_time_text(const std::string& part, std::time_t from, std::time_t to)
{
    // An empty `part` begins every time text, so it matches as soon as the range holds one second.
    for (std::time_t when = from; when <= to; when++)
        if (time_text_of(when).compare(0, part.size(), part) == 0)
            return true;
    return false;
}

// transcript_matches, and with `may_stop` the prefix form.
bool match_transcript(const std::string& expected, const std::string& actual, std::time_t from, std::time_t to,
                      bool may_stop, std::string& why)
{
    // `e` walks the expected text and `a` the output; `earliest` rises to each matched second, so
    // later time texts may repeat a second but never go back.
    std::size_t e = 0;
    std::size_t a = 0;
    std::time_t earliest = from;
    while (e < expected.size()) {
        // In the prefix form, output that ends anywhere, even in the middle of a line, is accepted
        // up to that point.
        if (may_stop && a == actual.size())
            return true;
        if (expected[e] != *time_mark) {
            if (a >= actual.size() || actual[a] != expected[e]) {
                why = first_difference(expected.substr(e), actual.substr(a)) + " (from byte " +
                      std::to_string(a) + " of the output)";
                return false;
            }
            e++;
            a++;
            continue;
        }
        // In the prefix form, output cut short inside a time text is accepted when its remaining
        // bytes begin the time text of some allowed second.
        if (may_stop && actual.size() - a < 25 && begins_time_text(actual.substr(a), earliest, to))
            return true;
        bool found = false;
        // a only ever advances past bytes that matched, so it never exceeds the output's size; at
        // the end of the output compare sees an empty text and fails.
        for (std::time_t when = earliest; when <= to && !found; when++)
            if (actual.compare(a, 25, time_text_of(when)) == 0) {
                earliest = when;
                found = true;
            }
        if (!found) {
            // substr(0, 24) drops the newline from the two bounding time texts shown in the
            // message.
            why = "byte " + std::to_string(a) + ": expected the time text of a second from " +
                  time_text_of(earliest).substr(0, 24) + " to " + time_text_of(to).substr(0, 24) +
                  " (times never going back), found \"" + actual.substr(a, 25) + "\"";
            return false;
        }
        e++;
        a += 25;
    }
    // Even in the prefix form, output that goes on after the expected text ends is a mismatch.
    if (a != actual.size()) {
        why = "byte " + std::to_string(a) + ": expected the end of the output, found \"" + actual.substr(a, 40) +
              "\"";
        return false;
    }
    return true;
}

}  // namespace

bool transcript_matches(const std::string& expected, const std::string& actual, std::time_t from, std::time_t to,
                        std::string& why)
{
    return match_transcript(expected, actual, from, to, false, why);
}

bool transcript_prefix_matches(const std::string& expected, const std::string& actual, std::time_t from,
                               std::time_t to, std::string& why)
{
    return match_transcript(expected, actual, from, to, true, why);
}

// "Start time: " followed by one mark is 13 bytes of expected text and 12 + 25 = 37 bytes of
// output.
std::size_t transcript_length(const std::string& expected)
{
    const std::size_t marks = static_cast<std::size_t>(std::count(expected.begin(), expected.end(), *time_mark));
    return expected.size() + marks * 24;
}

// Returns a pointer into the static table, or nullptr for an unknown name.
const program_settings* expected_settings(const std::string& program)
{
    for (const program_settings& row : settings_rows)
        if (program == row.name)
            return &row;
    return nullptr;
}

// The order matters: index 0 is the matrix, 1 to 3 the .sif files and 4 to 6 the .net files, each
// triple following level_z.
std::vector<std::string> output_file_names(const std::string& program)
{
    return {program + "_matrix.xls",        program + "_network_0.01.sif", program + "_network_0.001.sif",
            program + "_network_0.0001.sif", program + "_network_0.01.net", program + "_network_0.001.net",
            program + "_network_0.0001.net"};
}

// One progress line per set of distinct variables a < b < c, numbered from 1: order 2 with 3
// variables gives 1-2, 1-3 and 2-3. Any other order writes only the start and end times.
std::string expected_transcript(int partial_order, int num_variables)
{
    std::string out = "How many variables?\n\nHow many observations?\n\n";
    out += "Start time: ";
    out += time_mark;
    const int n = num_variables;
    if (partial_order == 1)
        for (int a = 1; a <= n; a++)
            append_progress_line(out, 1, a, 0, 0);
    if (partial_order == 2)
        for (int a = 1; a <= n; a++)
            for (int b = a + 1; b <= n; b++)
                append_progress_line(out, 2, a, b, 0);
    if (partial_order == 3)
        for (int a = 1; a <= n; a++)
            for (int b = a + 1; b <= n; b++)
                for (int c = b + 1; c <= n; c++)
                    append_progress_line(out, 3, a, b, c);
    out += "End time: ";
    out += time_mark;
    return out;
}

void compute_expected_run(const std::string& program, int num_variables, int num_observations,
                          const std::string& data, expected_run& expected)
{
    expected = expected_run{};
    // Dereferences without a check, so `program` must be a row of the table.
    const program_settings& settings = *expected_settings(program);
    const std::vector<std::string> names = output_file_names(program);
    const int p = num_variables;
    const int n = num_observations;

    std::vector<std::string> variable_labels(p);
    std::vector<std::string> observation_labels(n);
    std::vector<double> data_matrix((std::size_t)n * p);
    std::istringstream data_stream(data);
    std::string error;
    reference::read_data_matrix(p, n, data_matrix, variable_labels, observation_labels, data_stream, error);
    // When the data cannot be read, the expected output stops after the start time, the message
    // carries the program name and data.txt, the exit status is 1 and no output files are
    // expected.
    if (!error.empty()) {
        expected.console_output = "How many variables?\n\nHow many observations?\n\nStart time: ";
        expected.console_output += time_mark;
        expected.messages = program + ": data.txt: " + error + "\n";
        expected.exit_status = 1;
        expected.files_created = false;
        return;
    }

    std::vector<double> rank_matrix;
    // For Spearman, `values` points at the ranks instead; bring_variables_to_scale and the
    // covariance step then work on the ranks, changing them in place.
    std::vector<double>* values = &data_matrix;
    if (settings.method == correlation_method::spearman) {
        rank_matrix.resize(data_matrix.size());
        reference::rank_transform(p, n, rank_matrix, data_matrix);
        values = &rank_matrix;
    }
    std::vector<double> variable_means(p, 0.0);
    std::vector<double> covariance_matrix((std::size_t)p * p);
    std::vector<double> correlation_matrix((std::size_t)p * p);
    reference::bring_variables_to_scale(p, n, *values);
    reference::compute_covariance(p, n, covariance_matrix, *values, variable_means);
    reference::compute_correlation(p, correlation_matrix, covariance_matrix);

    std::vector<double> combined_matrix;
    // What the reference writes here is discarded; expected_transcript rebuilds the console text
    // with time marks.
    std::ostringstream progress;  // its times are checked in the transcript, by pattern
    if (settings.partial_order == 1 || settings.partial_order == 2 || settings.partial_order == 3)
        combined_matrix.resize((std::size_t)p * p);
    if (settings.partial_order == 1)
        reference::combine_partials_order1(p, n, combined_matrix, correlation_matrix, progress);
    if (settings.partial_order == 2)
        reference::combine_partials_order2(p, n, combined_matrix, correlation_matrix, progress);
    if (settings.partial_order == 3)
        reference::combine_partials_order3(p, n, combined_matrix, correlation_matrix, progress);
    // Order 0 writes the plain correlation matrix; every other order writes the combined one.
    const std::vector<double>& network_matrix = settings.partial_order == 0 ? correlation_matrix : combined_matrix;

    for (int level = 0; level < 3; level++) {
        std::ostringstream sif;
        reference::write_sif_network(p, n, level_z[level], network_matrix, sif, variable_labels, settings);
        expected.files[names[1 + level]] = sif.str();
        std::ostringstream pajek;
        reference::write_pajek_network(p, n, level_z[level], network_matrix, pajek, variable_labels, settings);
        expected.files[names[4 + level]] = pajek.str();
    }
    std::ostringstream matrix;
    if (settings.matrix_stored_diagonal)
        reference::write_correlation_matrix(p, variable_labels, network_matrix, matrix, settings);
    else
        reference::write_combined_matrix(p, variable_labels, network_matrix, matrix, settings);
    expected.files[names[0]] = matrix.str();
    expected.console_output = expected_transcript(settings.partial_order, p);
}

std::string compare_run(const expected_run& expected, const run_setup& setup, const run_result& result)
{
    std::string report;
    // Each mismatch adds one line, so an empty report means the run matched in every respect.
    if (result.exit_status != expected.exit_status)
        report += "exit status: expected " + std::to_string(expected.exit_status) + ", found " +
                  std::to_string(result.exit_status) + "\n";
    std::string why;
    // console_cut selects the prefix form, in which output that stops early still matches.
    const bool console_matches =
        expected.console_cut
            ? transcript_prefix_matches(expected.console_output, result.console_output, result.started,
                                        result.finished, why)
            : transcript_matches(expected.console_output, result.console_output, result.started, result.finished,
                                 why);
    if (!console_matches)
        report += "standard output: " + why + "\n";
    if (result.messages != expected.messages)
        report += "standard error: " + first_difference(expected.messages, result.messages) + "\n";

    // The expected folder is what was placed there, plus data.txt for the file kinds, plus the
    // outputs when the run should create them; an output of the same name replaces a placed file.
    std::map<std::string, std::string> folder = setup.files_before;
    if (setup.data_kind == data_file::file || setup.data_kind == data_file::unreadable)
        folder["data.txt"] = setup.data;
    if (expected.files_created)
        for (const auto& [name, content] : expected.files)
            folder[name] = content;
    // The comparison runs both ways: expected files missing from the run, and files the run left
    // that nothing expected.
    for (const auto& [name, content] : folder) {
        const auto found = result.files.find(name);
        if (found == result.files.end())
            report += name + ": missing\n";
        else if (found->second != content)
            report += name + ": " + first_difference(content, found->second) + "\n";
    }
    for (const auto& [name, content] : result.files)
        if (folder.find(name) == folder.end())
            report += name + ": not expected in the folder\n";

    std::vector<std::string> folders = setup.folders_before;
    if (setup.data_kind == data_file::directory)
        folders.push_back("data.txt");
    // Both lists are sorted because a directory listing comes in no set order.
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> found_folders = result.folders;
    std::sort(found_folders.begin(), found_folders.end());
    if (folders != found_folders)
        report += "the folders in the folder differ from those placed there\n";
    // Links must agree by name and by target text.
    if (result.links != setup.links_before)
        report += "the links in the folder differ from those placed there\n";
    return report;
}

}  // namespace e2e
