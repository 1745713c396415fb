#pragma once

// A per-thread object that calls reuse so that they allocate nothing, and that knows
// when it has gone. A thread's thread_local objects are destroyed when it ends, and the
// main thread's before the process's static objects: an I/O Kit call made from a static
// destructor (or from a later thread_local destructor) finds get() null and must use
// storage of its own instead.
//
//     IOKitServer::MessageWriter fallback;
//     IOKitServer::MessageWriter* scratch = Scratch::get();
//     IOKitServer::MessageWriter& writer = scratch != nullptr ? *scratch : fallback;
//
// `Tag` keeps apart uses of the same type that must not share one object.

namespace IOKitServer {

template <typename T, typename Tag> class ThreadScratch {
public:
    // The thread's object (made on first use), or null once it has been destroyed.
    static T* get() {
        // A plain flag has no destructor: it stays readable for the whole of the
        // thread's life, after every thread_local object with a destructor has gone.
        if (tGone) {
            return nullptr;
        }
        thread_local Holder holder;
        return &holder.value;
    }

private:
    struct Holder {
        T value{};
        Holder() = default;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { tGone = true; }
    };
    static inline thread_local bool tGone = false;
};

} // namespace IOKitServer
