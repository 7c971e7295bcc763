// The run sequence itself, run in this process with pipeline functions of the test's choosing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "core/pipeline.h"
#include "core/program_settings.h"
#include "spearman/rank_transform.h"
#include "tests/folder_runs.h"

namespace fs = std::filesystem;
using namespace folder_runs;

namespace {

// A run over the files given, in a folder of its own that is removed afterwards.
run_outcome run_over(const program_settings& settings, const pipeline& functions,
                     const std::map<std::string, std::string>& files_before)
{
    // The folder holds exactly files_before, and the run answers its two prompts with "2 6", the
    // variable and observation counts that the expected messages name.
    const fs::path folder = make_folder(files_before);
    const run_outcome run = run_here(settings, functions, folder, "2 6");
    // The folder is removed before returning, so each call starts from a fresh one; the outcome
    // carries its own record of the files as they were after the run.
    fs::remove_all(folder);
    return run;
}

// Every pipeline function can run out of memory; whichever does, the run must say so and leave
// the earlier results as they were, with no file of its own left behind.
template <typename exception>
struct throwing {
    // Each stub matches one pipeline slot's signature and throws at once, naming its stage, so the
    // exception type must be constructible from a C string.
    static void reader(int, int, std::vector<double>&, std::vector<std::string>&, std::vector<std::string>&,
                       std::istream&, std::string&) { throw exception("reader"); }
    static void ranks(int, int, std::vector<double>&, const std::vector<double>&) { throw exception("ranks"); }
    static void covariance(int, int, std::vector<double>&, std::vector<double>&, std::vector<double>&)
    {
        throw exception("covariance");
    }
    static void correlation(int, std::vector<double>&, const std::vector<double>&) { throw exception("correlation"); }
    static void engine(int, int, std::vector<double>&, const std::vector<double>&, std::ostream&)
    {
        throw exception("engine");
    }
    static void networks(int, int, const double*, const std::vector<double>&, std::ostream* const*,
                         const std::vector<std::string>&, const program_settings&) { throw exception("networks"); }
    static void matrix(int, const std::vector<std::string>&, const std::vector<double>&, std::ostream&,
                       const program_settings&) { throw exception("matrix"); }
};

// std::bad_alloc takes no message, so this subclass accepts one and drops it, letting throwing<>
// build either exception kind the same way.
struct bad_alloc_with_text : std::bad_alloc {
    explicit bad_alloc_with_text(const char*) {}
};

// For every program and every stage it reaches, breaks just that stage, then checks for status 1,
// the out-of-memory message, no end time and every earlier file unchanged; kind only labels the
// trace.
template <typename exception>
void expect_every_stage_reported(const char* kind)
{
    using thrower = throwing<exception>;
    struct stage_case {
        const char* stage;
        void (*break_stage)(pipeline&);
    };
    const stage_case stages[] = {
        {"reader", [](pipeline& f) { f.read_data_matrix = thrower::reader; }},
        {"ranks", [](pipeline& f) { f.rank_transform = thrower::ranks; }},
        {"covariance", [](pipeline& f) { f.compute_covariance = thrower::covariance; }},
        {"correlation", [](pipeline& f) { f.compute_correlation = thrower::correlation; }},
        {"engine", [](pipeline& f) { f.combine_partials[1] = f.combine_partials[2] = f.combine_partials[3] = thrower::engine; }},
        {"network writers", [](pipeline& f) { f.write_network_files = thrower::networks; }},
        {"matrix writers", [](pipeline& f) { f.write_combined_matrix = f.write_correlation_matrix = thrower::matrix; }},
    };
    for (const program_settings& settings : program_table) {
        const bool spearman = settings.method == correlation_method::spearman;
        for (const stage_case& stage : stages) {
            // Stages this test does not expect a row to reach are skipped: ranks only run for
            // Spearman, where rank_transform is installed, and the engine only when partial_order
            // is above 0.
            if ((stage.stage == std::string("ranks") && !spearman) ||
                (stage.stage == std::string("engine") && settings.partial_order == 0))
                continue;
            SCOPED_TRACE(std::string(settings.name) + ", " + kind + " in the " + stage.stage);
            pipeline functions{};
            // The working pipeline comes first and the one broken slot after it, so the failure
            // under test comes from that stage.
            set_core_pipeline(functions);
            if (spearman)
                functions.rank_transform = rank_transform;
            stage.break_stage(functions);
            // Two variables, g1 and g2, over six observations a to f, matching the "2 6" answer.
            std::map<std::string, std::string> earlier = {{"data.txt", "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\n"}};
            // Each output file already holds its own distinct text, so the whole-map comparison
            // below catches any file that was rewritten, deleted or added.
            for (const char* suffix : output_file_suffixes)
                earlier[std::string(settings.name) + suffix] = std::string("earlier ") + suffix;
            const run_outcome run = run_over(settings, functions, earlier);
            EXPECT_EQ(run.exit_status, 1);
            // The same memory message is expected for either exception kind and for every stage.
            EXPECT_EQ(run.messages,
                      std::string(settings.name) + ": not enough memory for 2 variables and 6 observations\n");
            EXPECT_EQ(run.console.find("End time: "), std::string::npos);
            EXPECT_EQ(run.after.files, earlier);
        }
    }
}

}  // namespace

TEST(run_sequence, a_stage_out_of_memory_is_reported_and_leaves_the_earlier_results)
{
    expect_every_stage_reported<bad_alloc_with_text>("std::bad_alloc");
    expect_every_stage_reported<std::length_error>("std::length_error");
}

namespace {

// The user and group ids that the child switches to when the test runs as root, and the owner
// given to the folder and its files.
constexpr uid_t unprivileged_user = 65534;

void become_unprivileged_user()
{
    // The group is changed first, since once setuid drops root the process can no longer change
    // its group; on failure _exit ends the child at once with 100, which the test reports as a
    // setup error.
    if (setgid(unprivileged_user) != 0 || setuid(unprivileged_user) != 0)
        _exit(100);
}

}  // namespace

TEST(run_sequence, an_earlier_result_made_read_only_is_kept_and_reported)
{
    // Root writes any file, so as root the run is another user's.
    const bool as_root = geteuid() == 0;
    // Only this row's network file is made read-only, and the run is expected to fail on that one
    // file.
    const program_settings& settings = *find_program_settings("Tressin");
    pipeline functions{};
    set_core_pipeline(functions);
    const fs::path folder =
        make_folder({{"data.txt", "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\n"}, {"Tressin_network_0.01.net", "kept"}});
    // As root every permission check passes, so the folder and both files go to the unprivileged
    // user the child becomes; otherwise the current user already owns them.
    for (const fs::path& path : {folder, folder / "data.txt", folder / "Tressin_network_0.01.net"}) {
        if (as_root) {
            ASSERT_EQ(chown(path.c_str(), unprivileged_user, unprivileged_user), 0);
        }
    }
    // With only the owner's read bit set, the owner can read the file but not write it.
    fs::permissions(folder / "Tressin_network_0.01.net", fs::perms::owner_read);
    const run_outcome run = as_root ? run_in_child(settings, functions, folder, "2 6", become_unprivileged_user)
                                    : run_here(settings, functions, folder, "2 6");
    ASSERT_NE(run.exit_status, 100) << "the child could not change its user";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.messages, "Tressin: Tressin_network_0.01.net: Permission denied\n");
    // Only the two prompts reach the console, and just the two starting files remain: data.txt and
    // the untouched network file.
    EXPECT_EQ(run.console, "How many variables?\n\nHow many observations?\n\n");
    EXPECT_EQ(run.after.files.at("Tressin_network_0.01.net"), "kept");
    EXPECT_EQ(run.after.files.size(), 2u) << "nothing left behind";
    fs::remove_all(folder);
}

TEST(run_sequence, a_completed_run_replaces_the_earlier_results)
{
    // Every settings row, with rank_transform installed whatever its method, must run to
    // completion over the six observations.
    for (const program_settings& settings : program_table) {
        SCOPED_TRACE(settings.name);
        pipeline functions{};
        set_core_pipeline(functions);
        functions.rank_transform = rank_transform;
        std::map<std::string, std::string> earlier = {{"data.txt", "x a b c d e f\ng1 1 2 3 4 5 6\ng2 2 1 4 3 6 5\n"}};
        for (const char* suffix : output_file_suffixes)
            earlier[std::string(settings.name) + suffix] = "earlier";
        const run_outcome run = run_over(settings, functions, earlier);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.messages, "");
        // Equal counts, together with every output file being present below, mean the run added no
        // other file.
        ASSERT_EQ(run.after.files.size(), earlier.size()) << "no other file is left behind";
        for (const char* suffix : output_file_suffixes)
            EXPECT_NE(run.after.files.at(std::string(settings.name) + suffix), "earlier") << suffix;
        // Just the fixed lines of a network without edges: nothing significant at 6 observations.
        EXPECT_EQ(run.after.files.at(std::string(settings.name) + "_network_0.01.net"),
                  "*Vertices 2\n1 \"g1\"\n2 \"g2\"\n*Edges\n");
    }
}
