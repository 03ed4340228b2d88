// Shared by the fuzz targets: one call through the C ABI and the checks every
// answer must pass. A failed check aborts, which libFuzzer reports as a crash
// with the input that caused it.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "abi/abi.h"
#include "abi/wire.h"
#include "syntax/text.h"
#include "syntax/token.h"

namespace vantel::fuzz {

using Entry = int32_t (*)(const uint8_t*, size_t, uint8_t**, size_t*);

struct Answer {
  int32_t code = -1;
  std::vector<uint8_t> bytes;
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

inline Answer call(Entry entry, const uint8_t* data, size_t len) {
  uint8_t* out = nullptr;
  size_t out_len = 0;
  Answer a;
  a.code = entry(data, len, &out, &out_len);
  if (out) a.bytes.assign(out, out + out_len);
  vantel_free(out, out_len);
  return a;
}

[[noreturn]] inline void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n== finding: %s\n%.4000s\n", what, detail.c_str());
  std::abort();
}

// An answer to input the decoder accepts: VANTEL_OK with an output buffer that
// decodes against the input's trees.
inline TokenStream expect_expansion(const Answer& a, const wire::Input& in, const char* entry) {
  if (a.code != VANTEL_OK) finding(entry, "code " + std::to_string(a.code) + ": " + a.text());
  TokenStream out;
  std::string error;
  if (!wire::decode_output(a.bytes.data(), a.bytes.size(), in.span_count, wire::trees_by_id(in.args, in.item), out,
                           error)) {
    finding(entry, "the answer does not decode: " + error);
  }
  return out;
}

// Starts `job(arg)` on a new thread with `stack` bytes of stack.
inline pthread_t start_thread(size_t stack, void* (*job)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, job, arg) != 0) finding("setup", "no thread");
  pthread_attr_destroy(&attr);
  return thread;
}

// Runs `job(arg)` on a new thread with `stack` bytes of stack and waits for it.
inline void run_on_new_thread(size_t stack, void* (*job)(void*), void* arg) {
  pthread_join(start_thread(stack, job, arg), nullptr);
}

// One long-lived thread with room for the deepest parse, on which the calls
// run so that the engine expands in place, as on a compiler thread with room.
// Its stack stays mapped from input to input (a new thread would fault the
// pages of a deep parse in again every time), and it is not the main thread,
// whose stack bounds glibc can only find by reading /proc/self/maps, on every
// call.
class RoomyThread {
 public:
  RoomyThread() { pthread_detach(start_thread(abi::kExpansionThreadStack, &RoomyThread::serve, this)); }

  void run(void* (*job)(void*), void* arg) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = job;
    arg_ = arg;
    wake_.notify_all();
    wake_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  static void* serve(void* self) {
    RoomyThread& t = *static_cast<RoomyThread*>(self);
    std::unique_lock<std::mutex> lock(t.mutex_);
    for (;;) {
      t.wake_.wait(lock, [&t] { return t.job_ != nullptr; });
      t.job_(t.arg_);
      t.job_ = nullptr;
      t.wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  void* (*job_)(void*) = nullptr;
  void* arg_ = nullptr;
};

// The harness's one roomy thread; never destroyed, since it never stops.
inline RoomyThread& roomy_thread() {
  static RoomyThread* thread = new RoomyThread();
  return *thread;
}

// The answers of both entry points to one input.
struct Answers {
  Answer expanded;
  Answer round_trip;
};

inline Answers expand_and_round_trip_here(const std::vector<uint8_t>& input) {
  return {call(&vantel_expand, input.data(), input.size()), call(&vantel_roundtrip, input.data(), input.size())};
}

struct Job {
  const std::vector<uint8_t>* input;
  Answers answers;
  static void* run(void* job) {
    Job& j = *static_cast<Job*>(job);
    j.answers = expand_and_round_trip_here(*j.input);
    return nullptr;
  }
};

// Both calls on the roomy thread.
inline Answers expand_and_round_trip(const std::vector<uint8_t>& input) {
  Job job{&input, {}};
  roomy_thread().run(&Job::run, &job);
  return std::move(job.answers);
}

// Both calls on a new thread with only `stack` bytes of stack: the engine must
// find it too small and expand on a thread of its own.
inline Answers expand_and_round_trip_on_small_stack(const std::vector<uint8_t>& input, size_t stack) {
  Job job{&input, {}};
  run_on_new_thread(stack, &Job::run, &job);
  return std::move(job.answers);
}

// Both answers to an input that decodes to `in` must be answers, and the
// round trip must give back the item.
inline void check_answers(const Answers& answers, const wire::Input& in) {
  expect_expansion(answers.expanded, in, "vantel_expand");
  TokenStream back = expect_expansion(answers.round_trip, in, "vantel_roundtrip");
  if (!same_tokens(back, in.item)) {
    finding("vantel_roundtrip", "the item changed:\n" + to_text(in.item) + "\n->\n" + to_text(back));
  }
}

}  // namespace vantel::fuzz
