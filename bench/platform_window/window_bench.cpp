// Cost of the message core: posting and dispatching a burst of messages on one thread,
// and a synchronous Send from a worker thread to the UI thread and back.
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/window/message_loop.h"
#include "platform/window/window.h"

namespace {

using namespace win;

void BM_PostAndDispatch(benchmark::State& state) {
    const int burst = static_cast<int>(state.range(0));
    int handled = 0;
    // Counts only WM_APP messages; returning true marks each message as handled.
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        handled += m == WM_APP;
        return true;
    });
    for (auto _ : state) {
        // Reset on each iteration so that PumpUntil waits for this burst alone, with 10 s as its
        // limit.
        handled = 0;
        for (int i = 0; i < burst; ++i) Post(w, WM_APP, i);
        PumpUntil([&] { return handled == burst; }, std::chrono::seconds(10));
    }
    state.SetItemsProcessed(state.iterations() * burst);
    DestroyWindow(w);
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(100)->Arg(10000);

void BM_SendFromWorker(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // Replies with wParam plus one and claims only WM_APP.
    HWND w = CreateMessageWindow([](HWND, UINT m, WPARAM wp, LPARAM, LRESULT& r) {
        r = static_cast<LRESULT>(wp) + 1;
        return m == WM_APP;
    });
    // Taken on this thread, the one that pumps; the worker wakes it after its last Send so that
    // PumpUntil rechecks `done`.
    const ThreadWaker waker = CurrentThreadWaker();
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(Send(w, WM_APP, i));
            done = true;
            waker.Wake();
        });
        // Each Send blocks the worker until this thread's pump dispatches it, so the pump must run
        // while the worker sends.
        PumpUntil([&] { return done.load(); }, std::chrono::seconds(10));
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * count);
    DestroyWindow(w);
}
BENCHMARK(BM_SendFromWorker)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
