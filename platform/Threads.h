// Threads with calls run on the main thread, auto-reset events, a locked list,
// a millisecond tick, sleep and yield. No thread is ever killed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsk {

// The thread that runs the user interface (the first to call this module, or
// the one set explicitly).
void SetMainThread();
bool IsMainThread();

class TThread;

// Runs the main-thread calls queued when it starts; returns whether any ran.
// Waits up to timeoutMs for a call to arrive when none is queued. Does nothing
// on other threads. Calls are taken one at a time, so a call that itself waits
// for a later one (serving the queue meanwhile) finds it still queued.
bool CheckSynchronize(int timeoutMs = 0);
// The same for the calls of the threads served says yes to only.
bool CheckSynchronize(int timeoutMs, const std::function<bool(const TThread*)>& served);
// Called (from any thread) whenever a call is queued, so that an event loop can
// wake and run CheckSynchronize.
void SetWakeMainThread(std::function<void()> hook);

// The application's part in the waits of the main thread, installed by the
// application: ProcessMessages delivers its pending events, Terminated tells
// whether it has been asked to quit. A quit request stays with the application,
// whose own loop ends on it. Without hooks there are no events and no quit.
struct TApplicationHooks {
    std::function<void()> ProcessMessages;
    std::function<bool()> Terminated;
};
void SetApplicationHooks(TApplicationHooks hooks);
// On the main thread: runs the queued main-thread calls, then delivers the
// application's pending events. Does nothing on other threads.
void ProcessMessages();
// Whether the application has been asked to quit.
bool ApplicationTerminated();

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The body runs from Start(): a C++ object cannot run a derived body before
// its constructor has finished, so createSuspended does not start anything.
// A derived class whose body uses its own members stops the body (Terminate,
// WaitFor) in its destructor; the base destructor does the same for the rest.
class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();  // marks terminated and waits for a started body to finish
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Resume() { Start(); }
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    bool Finished() const { return finished_; }
    bool Started() const { return started_; }
    // Blocks until the body ended, serving main-thread calls when called on the main thread.
    int WaitFor();

    // When set, the thread object deletes itself after the body and the end handler.
    bool FreeOnTerminate = false;
    // Run on the main thread after the body ended.
    std::function<void(TThread*)> OnTerminate;
    // A hint only; Linux threads of one process share the scheduling policy.
    TThreadPriority Priority = TThreadPriority::tpNormal;
    // Shown by ps, top and debuggers (15 characters at most); set before Start().
    std::string Name;
    int ReturnValue = 0;

    // Runs call on the main thread and blocks until it ran; runs it directly
    // when already there. An exception thrown by call is rethrown here.
    static void Synchronize(const std::function<void()>& call);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::thread thread_;
    std::atomic<bool> terminated_{false}, finished_{false}, started_{false};
    std::mutex mutex_;
    std::condition_variable done_;
};

enum class TWaitResult { wrSignaled, wrTimeout };

// Auto-reset event: one waiter is released per signal.
class TEvent {
public:
    explicit TEvent(bool initiallySignaled = false) : signaled_(initiallySignaled) {}
    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t timeoutMs);  // 0xFFFFFFFF waits forever

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signaled_;
};
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

template <typename T>
class TThreadList {
public:
    class Locked {
    public:
        Locked(std::recursive_mutex& m, std::vector<T>& items) : lock_(m), items_(items) {}
        std::vector<T>& operator*() { return items_; }
        std::vector<T>* operator->() { return &items_; }

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        std::vector<T>& items_;
    };
    Locked LockList() { return Locked(mutex_, items_); }
    void Add(const T& item) {
        auto l = LockList();
        l->push_back(item);
    }
    void Remove(const T& item) {
        auto l = LockList();
        std::erase(*l, item);
    }

private:
    std::recursive_mutex mutex_;
    std::vector<T> items_;
};

uint32_t GetTickCount();
void Sleep(uint32_t ms);
void YieldThread();

}  // namespace tsk
