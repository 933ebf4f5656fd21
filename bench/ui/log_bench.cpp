// Cost of one new line in a full log window (500 lines of typical length): the line goes in and
// the oldest goes out in place, against setting the whole text anew for every line; and what a
// full log holds in the heap while lines keep coming.
#include <malloc.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <string>

#include <benchmark/benchmark.h>

#include "ui/log_dlg.h"

namespace {

std::wstring Line(int n) {
    return L"12:34:56. Starting, input file: /home/user/Music/Some Artist/Some Album/" + std::to_wstring(n) +
           L" - A Track With A Longer Title.flac";
}

// Bytes the program holds from malloc, the blocks mapped on their own included.
double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void BM_AddLineToAFullLog(benchmark::State& state) {
    QPlainTextEdit edit;
    edit.resize(640, 240);
    edit.show();
    CLogWnd log;
    log.Attach(&edit);
    for (int n = 0; n < 500; ++n) log.AddLine(Line(n));
    int n = 500;
    for (auto _ : state) log.AddLine(Line(n++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddLineToAFullLog);

// What the heap gains while a full log takes 2,000 and 20,000 lines more: the same small amount
// for both once the control keeps only the lines it shows.
void BM_HeapOfAFullLogOverManyLines(benchmark::State& state) {
    QPlainTextEdit edit;
    edit.resize(640, 240);
    edit.show();
    CLogWnd log;
    log.Attach(&edit);
    for (int n = 0; n < 500; ++n) log.AddLine(Line(n));
    const double full = HeapInUse();
    int n = 500;
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i) log.AddLine(Line(n++));
    state.counters["heap KB added"] = (HeapInUse() - full) / 1024.0;
}
BENCHMARK(BM_HeapOfAFullLogOverManyLines)->Arg(2000)->Arg(20000)->Iterations(1);

void BM_SetWholeTextOfAFullLog(benchmark::State& state) {
    QPlainTextEdit edit;
    edit.resize(640, 240);
    edit.show();
    QString text;
    for (int n = 0; n < 500; ++n) text += QString::fromStdWString(Line(n)) + QLatin1Char('\n');
    for (auto _ : state) edit.setPlainText(text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetWholeTextOfAFullLog);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
