// Cost of one new line in a full log window (500 lines of typical length): the line goes in and
// the oldest goes out in place, against setting the whole text anew for every line.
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
