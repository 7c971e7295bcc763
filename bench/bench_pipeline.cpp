// Each stage of the pipeline, fast and plain transcription, on sparse-network data.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/network_data.h"
#include "core/data_reader.h"
#include "core/matrix_writers.h"
#include "core/network_writers.h"
#include "core/partial_correlation.h"
#include "core/statistics.h"
#include "spearman/rank_transform.h"
#include "tests/reference/reference.h"

namespace {

// One cached input per (p, n): the generated data, its p x p correlation matrix and the labels
// gene1 to genep.
struct correlation_case {
    std::vector<double> data;
    std::vector<double> correlation;
    std::vector<std::string> labels;
};

// Builds each case once, outside any timed loop, and returns a reference to the cached copy. For
// example, the (2000, 100) case made for scale/fast is reused by covariance, rank_transform,
// order1 and the writers.
const correlation_case& correlations_of(int p, int n)
{
    static std::vector<std::pair<std::pair<int, int>, correlation_case>> cache;
    for (auto& entry : cache)
        if (entry.first == std::make_pair(p, n))
            return entry.second;
    correlation_case made;
    generate_network_data(p, n, 20261215u, made.data);
    // compute_covariance takes the data and the means by non-const reference, so it gets a copy
    // and the case keeps its raw data.
    std::vector<double> centred = made.data, means(p, 0.0), covariance(static_cast<std::size_t>(p) * p);
    made.correlation.resize(covariance.size());
    compute_covariance(p, n, covariance, centred, means);
    // The correlation is derived from the covariance just computed, so these two calls must stay
    // in this order.
    compute_correlation(p, made.correlation, covariance);
    for (int v = 0; v < p; v++)
        made.labels.push_back("gene" + std::to_string(v + 1));
    cache.push_back({{p, n}, made});
    return cache.back().second;
}

template <void (*covariance_function)(int, int, std::vector<double>&, std::vector<double>&, std::vector<double>&)>
void covariance_benchmark(benchmark::State& state)
{
    // range(0) and range(1) come from Args({p, n}) in the registrations below.
    const int p = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const correlation_case& input = correlations_of(p, n);
    std::vector<double> covariance(static_cast<std::size_t>(p) * p);
    for (auto _ : state) {
        // Fresh copies of the data and zeroed means on every iteration, because the function
        // receives them as modifiable references. The copy is timed equally for the fast and the
        // plain variant.
        std::vector<double> values = input.data, means(p, 0.0);
        covariance_function(p, n, covariance, values, means);
        // DoNotOptimize keeps the compiler from discarding a result that nothing reads.
        benchmark::DoNotOptimize(covariance.data());
    }
}

template <void (*scale_function)(int, int, std::vector<double>&)>
void scale_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const correlation_case& input = correlations_of(p, n);
    for (auto _ : state) {
        // A fresh copy on each iteration, since scaling works in place and a second pass would
        // otherwise start from already scaled values.
        std::vector<double> values = input.data;
        scale_function(p, n, values);
        benchmark::DoNotOptimize(values.data());
    }
}

template <void (*engine)(int, int, std::vector<double>&, const std::vector<double>&, std::ostream&)>
void engine_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const correlation_case& input = correlations_of(p, n);
    // combined is allocated once and handed to every iteration, so its allocation is not timed.
    std::vector<double> combined(input.correlation.size());
    for (auto _ : state) {
        // The progress text goes to a fresh string stream, so its formatting is timed but nothing
        // reaches the terminal.
        std::ostringstream progress;
        engine(p, n, combined, input.correlation, progress);
        benchmark::DoNotOptimize(combined.data());
    }
}

template <void (*ranks)(int, int, std::vector<double>&, const std::vector<double>&)>
void rank_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const correlation_case& input = correlations_of(p, n);
    std::vector<double> rank_matrix(input.data.size());
    for (auto _ : state) {
        ranks(p, n, rank_matrix, input.data);
        benchmark::DoNotOptimize(rank_matrix.data());
    }
}

template <void (*reader)(int, int, std::vector<double>&, std::vector<std::string>&, std::vector<std::string>&,
                         std::istream&, std::string&)>
void reader_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    // The text is generated once, and each iteration parses a new stream over it, so both the
    // reading and the parsing are timed.
    std::string text;
    network_data_text(p, n, 20261215u, text);
    // read_data_matrix writes through data pointers and does not resize, so data must already hold
    // p * n values and the label vectors p and n entries.
    std::vector<double> data(static_cast<std::size_t>(p) * n);
    for (auto _ : state) {
        std::vector<std::string> labels(p), observations(n);
        std::istringstream in(text);
        std::string error;
        reader(p, n, data, labels, observations, in, error);
        benchmark::DoNotOptimize(data.data());
    }
}

template <void (*writer)(int, const std::vector<std::string>&, const std::vector<double>&, std::ostream&,
                         const program_settings&)>
void matrix_writer_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0));
    // The writers use n = 100, which matches the cached case built for the other stages.
    const correlation_case& input = correlations_of(p, 100);
    for (auto _ : state) {
        std::ostringstream out;
        writer(p, input.labels, input.correlation, out, program_table[1]);
        // The stream's end position serves as the result that keeps the writing from being
        // optimised away.
        benchmark::DoNotOptimize(out.tellp());
    }
}

template <void (*writer)(int, int, double, const std::vector<double>&, std::ostream&,
                         const std::vector<std::string>&, const program_settings&)>
void network_writer_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0));
    const correlation_case& input = correlations_of(p, 100);
    for (auto _ : state) {
        std::ostringstream out;
        // The n passed here, 100, must match the n of the case fetched above.
        writer(p, 100, 2.5758, input.correlation, out, input.labels, program_table[0]);
        benchmark::DoNotOptimize(out.tellp());
    }
}

template <void (*writer)(int, int, const double*, const std::vector<double>&, std::ostream* const*,
                         const std::vector<std::string>&, const program_settings&)>
void network_files_benchmark(benchmark::State& state)
{
    const int p = static_cast<int>(state.range(0));
    const correlation_case& input = correlations_of(p, 100);
    // The writer takes a plain array of three z values, copied here from the first three
    // significance levels.
    const double level_z[3] = {significance_levels[0].z, significance_levels[1].z, significance_levels[2].z};
    for (auto _ : state) {
        // Six string streams stand in for the six files the writer expects through its array of
        // stream pointers.
        std::ostringstream files[6];
        std::ostream* outputs[6];
        for (int f = 0; f < 6; f++)
            outputs[f] = &files[f];
        writer(p, 100, level_z, input.correlation, outputs, input.labels, program_table[0]);
        benchmark::DoNotOptimize(files[5].tellp());
    }
}

}  // namespace

// Each stage is registered twice with the same arguments, once as the fast version and once as
// reference::, the plain one, so their times compare directly.
BENCHMARK(reader_benchmark<read_data_matrix>)->Name("read/fast")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(reader_benchmark<reference::read_data_matrix>)->Name("read/plain")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(scale_benchmark<bring_variables_to_scale>)->Name("scale/fast")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(scale_benchmark<reference::bring_variables_to_scale>)->Name("scale/plain")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(covariance_benchmark<compute_covariance>)->Name("covariance/fast")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(covariance_benchmark<reference::compute_covariance>)->Name("covariance/plain")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(rank_benchmark<rank_transform>)->Name("rank_transform/fast")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(rank_benchmark<reference::rank_transform>)->Name("rank_transform/plain")->Args({2000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(engine_benchmark<combine_partials_order1>)->Name("order1/fast")->Args({2000, 100})->Unit(benchmark::kMillisecond);
// The plain engines are limited to a single iteration.
BENCHMARK(engine_benchmark<reference::combine_partials_order1>)->Name("order1/plain")->Args({2000, 100})->Unit(benchmark::kMillisecond)->Iterations(1);
// The order-2 and order-3 engines run on smaller sizes, (300, 60) and (100, 60), than order 1.
BENCHMARK(engine_benchmark<combine_partials_order2>)->Name("order2/fast")->Args({300, 60})->Unit(benchmark::kMillisecond);
BENCHMARK(engine_benchmark<reference::combine_partials_order2>)->Name("order2/plain")->Args({300, 60})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(engine_benchmark<combine_partials_order3>)->Name("order3/fast")->Args({100, 60})->Unit(benchmark::kMillisecond);
BENCHMARK(engine_benchmark<reference::combine_partials_order3>)->Name("order3/plain")->Args({100, 60})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(matrix_writer_benchmark<write_combined_matrix>)->Name("matrix_writer/fast")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(matrix_writer_benchmark<reference::write_combined_matrix>)->Name("matrix_writer/plain")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(network_writer_benchmark<write_pajek_network>)->Name("pajek_writer/fast")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(network_writer_benchmark<reference::write_pajek_network>)->Name("pajek_writer/plain")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(network_writer_benchmark<write_sif_network>)->Name("sif_writer/fast")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(network_writer_benchmark<reference::write_sif_network>)->Name("sif_writer/plain")->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK(network_files_benchmark<write_network_files>)->Name("network_files/fast")->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(network_files_benchmark<reference::write_network_files>)->Name("network_files/plain")->Arg(2000)->Unit(benchmark::kMillisecond);

// Supplies main, which parses the benchmark flags and runs every registration above.
BENCHMARK_MAIN();
