#include "crawl/fetch_ahead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "crawl/copy_dir.h"
#include "crawl/crawl_loop.h"
#include "crawl/rewrite.h"
#include "crawl/robots_gate.h"
#include "crawl/shortest_levels.h"
#include "platform/blocking_socket.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/socket_posix.h"
#include "url/url_split.h"
#include "winkit/gauge.h"

namespace orv {
namespace {

// Names the worker directory's tries before the run fetches one at a time.
constexpr int kDirectoryTries = 8;
// Links of one page fetched ahead that may be fetched before it is scanned.
constexpr std::size_t kPredictedLinksPerPage = 64;
// The outcome of a job not asked for: the page its link was foreseen in
// changed (see AwaitPage). The loop then asks for the item itself.
constexpr int kFetchSkipped = -100;
// A worker out of jobs, and the loop waiting for a result, first watch for
// the next one this long before they sleep: a sleeper's wake takes some
// 20-30 us on the loopback, longer than many fetches. Only where the
// processors outnumber the threads that may spin (see StartFetchAhead).
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(60);
// The loop, which has nothing else to do while it waits, watches longer: a
// result it waits for is mostly some 100-300 us away.
constexpr auto kLoopSpinBeforeSleep = std::chrono::microseconds(300);
// Links of one page held in memory whose forms its worker lists for the
// loop's prediction and rewrite of the page (see FindLinkForms): some
// 300 KB at most, before they are counted against the held budget.
constexpr std::size_t kLinkFormsPerPage = 1024;
std::atomic<int64_t> pipeline_worth_us{kPipelineWorthMicroseconds};
std::atomic<int> ahead_processors{0};

// The last progress a worker's fetch reported, shown on the loop's callback
// while the loop waits for it.
struct StatusShot {
  int32_t code = 0;
  std::string text;
  bool has_text = false;
  uint32_t port = 0;
  int32_t bytes_received = 0;
  int32_t expected_length = -1;
  int32_t elapsed = 0;
};

// A result's key (KeyOf) with its hash, worked out once: every walk of the
// stack looks the same keys up again, and they are long (an address and a
// path).
struct JobKey {
  std::string text;
  std::size_t hash = 0;
};

struct JobKeyHash {
  std::size_t operator()(const JobKey& key) const { return key.hash; }
};

struct JobKeyEqual {
  bool operator()(const JobKey& a, const JobKey& b) const { return a.hash == b.hash && a.text == b.text; }
};

struct Job : std::enable_shared_from_this<Job> {
  FetchAhead* owner = nullptr;
  // Set by the loop before the job is queued; the worker's alone from then
  // until it is done.
  JobKey key;
  // Jobs of one non-empty pipe key may go out back to back on a connection.
  std::string pipe_key;
  CrawlItem item;  // the item the request is for (a predicted one when speculative)
  bool speculative = false;  // for a link of a page fetched ahead, not for a stacked item
  // A link foreseen in the stored copy of an update's page before the page's
  // reply came: that page, whose 304 the request waits for (see AwaitPage).
  std::shared_ptr<const Job> page_early;
  // An item not asked for (a young file in an update): never queued, kept
  // only for its place in the walks and, a page, for its links.
  bool kept = false;
  bool wakes = false;        // a page: its end may let the loop start fetches for its links
  FileStamp stamp;
  HttpRequest request;  // its local_file_path names the job's own file
  TransferStatus status;
  std::chrono::steady_clock::time_point asked{};  // when its request went out
  // Under FetchAhead::mutex.
  bool started = false;
  bool done = false;
  bool abandoned = false;  // nobody takes it: the worker removes its file
  // An update's page whose stored copy (`stored`, `forms`) its worker read
  // before asking for it (see ReadStoredEarly): those are the loop's from
  // then, before the job is done.
  bool early = false;
  int outcome = kFetchFailed;
  StatusShot shot;
  uint64_t shot_number = 0;
  std::atomic<bool> cancel{false};
  // The loop's alone.
  uint64_t seen = 0;        // the last walk that found its item on the stack
  uint64_t shown_number = 0;
  uint64_t visited = 0;     // the last walk through the links of pages fetched ahead
  uint64_t stacked_in = 0;  // the last walk that found its item on the stack, with its level
  bool predicted = false;   // `links` found
  bool predicted_early = false;  // from the stored copy before the reply: found again if it was not a 304
  std::vector<PredictedLink> links;  // of the page fetched, as its scan will meet them
  std::vector<JobKey> link_keys;  // KeyOf each of `links`
  // A page held in memory: the item's file, and a temporary made beside it
  // for the page's rewrite to take.
  std::string target_path;
  Scratch scratch;
  // A page: the item as queued and its entry as it was then, which its
  // worker lists the forms of the page's links with, and what it found
  // (`forms.entry` set once listed; `forms_taken` bytes of the held
  // budget); the worker's alone until the job is done.
  CrawlItem scan_item;
  std::shared_ptr<const Entry> entry_shot;
  RunContext::HeldForms forms;
  int64_t forms_taken = 0;
  // A page answered 304 in an update: the stored page its worker read
  // whole (`stored_taken` bytes of the held budget), good while the run
  // keeps the stamp numbered `stamp_serial` for its file.
  uint64_t stamp_serial = 0;
  StoredPage stored;
  int64_t stored_taken = 0;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {  // its share of the budget goes back
    ReleaseHeld(request.memory);
    if (forms_taken > 0) BudgetGive(request.memory.budget, forms_taken);
    if (stored_taken > 0) BudgetGive(request.memory.budget, stored_taken);
  }
};
using JobPtr = std::shared_ptr<Job>;

}  // namespace

struct FetchAhead {
  // Shared by the bodies the results hold in memory (see kAheadHeldBytes);
  // declared first, so every job that owes it goes first.
  BodyBudget held_budget;
  int connections = 0;
  // Requests one worker may send at once on its connection (1: one at a
  // time), while replies wait long enough (see PipelineDepth).
  std::size_t depth = 1;
  // How long the workers' requests wait for their reply headers (smoothed).
  std::atomic<int64_t> reply_wait_us{0};
  std::string dir;  // the workers' own directory inside the local directory
  ProjectOptions options;  // the run's, for the workers' scans
  // An update's: the local names of the earlier run's map, for the workers'
  // scans of stored pages (its records outlive the workers).
  MapNameIndex names;
  bool has_names = false;
  int idle_timeout = 0;
  int fetch_timeout = 0;
  mutable std::mutex mutex;
  std::condition_variable work;      // a job queued, or the workers stop
  std::condition_variable finished;  // a job done
  std::condition_variable answered;  // a page read early is done (see AwaitPage)
  std::deque<JobPtr> queue;
  // Counted up as jobs are queued and as they end (or are cancelled): what
  // a spinning thread watches without the lock.
  std::atomic<uint64_t> queued_serial{0};
  std::atomic<uint64_t> ended_serial{0};
  // Workers that may spin at once, and those spinning now (see kSpinBeforeSleep).
  int spinners_allowed = 0;
  int spinning = 0;
  bool loop_spins = false;
  int busy = 0;            // jobs queued or running
  int waiting = 0;         // workers waiting for a job
  uint64_t finished_count = 0;
  uint64_t wake_count = 0;  // jobs ended that the loop's wait wakes for
  // The loop's wait wakes for its own job, and for any other only while
  // items wait for a free worker: a wake costs more than a fetch on the
  // loopback.
  const Job* awaited = nullptr;
  bool items_wait = false;
  AheadCounts counts;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> workers;
  // The loop's alone.
  std::unordered_map<JobKey, JobPtr, JobKeyHash, JobKeyEqual> jobs;  // by KeyOf
  // Stacked items near the top that ask for nothing (see Job::kept), by
  // KeyOf; dropped once no walk of the stack finds them.
  std::unordered_map<JobKey, JobPtr, JobKeyHash, JobKeyEqual> kept;
  // The key of each item the last walk of the stack found, by the item:
  // the walk before every item finds mostly the same ones again.
  struct StackKey {
    std::string address;
    std::string local_name;
    std::string dir;  // the local directory the key's path is in
    JobKey key;
    uint64_t walk = 0;
  };
  std::unordered_map<const CrawlItem*, StackKey> stack_keys;
  uint64_t walk = 0;
  uint64_t next_file = 0;
  // Each entry as the workers' scans read it, copied again when the run
  // moves its start (by index).
  std::vector<std::shared_ptr<const Entry>> entry_shots;
  bool stopped = false;
  // While a schedule queues jobs that may go out together (see
  // PipelineDepth), the workers are woken once at its end, so that a worker
  // finds all the jobs it may send at once. Otherwise each job wakes a
  // worker as it is queued: the nearest item's fetch is queued first, and
  // the loop may need its result soon after the rest of the walk.
  bool hold_wakes = false;
  int held_wakes = 0;
};

namespace {

JobKey KeyOf(const std::string& address, const std::string& path) {
  JobKey key;
  key.text.reserve(address.size() + 1 + path.size());
  key.text.append(address);
  key.text.push_back('\n');
  key.text.append(path);
  key.hash = std::hash<std::string>{}(key.text);
  return key;
}

bool SameStamp(const FileStamp* a, const FileStamp* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->day == b->day && a->month == b->month && a->year == b->year && a->hour == b->hour &&
         a->minute == b->minute && a->second == b->second;
}

// Every part of the request a fetch does not write itself.
bool SameRequest(const HttpRequest& a, const HttpRequest& b) {
  return a.address == b.address && a.user_name == b.user_name && a.password == b.password &&
         a.use_proxy == b.use_proxy && a.proxy_host == b.proxy_host && a.proxy_port == b.proxy_port &&
         a.user_agent == b.user_agent && SameStamp(a.if_modified_since, b.if_modified_since) &&
         a.modified_text == b.modified_text && a.entity_tag == b.entity_tag && a.pool == b.pool &&
         a.method == b.method && a.body == b.body && a.pacer == b.pacer && a.https == b.https && a.tls == b.tls;
}

std::string RandomLetters(std::size_t count) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  while (out.size() < count) {
    uint32_t value = device();
    for (int i = 0; i < 4 && out.size() < count; ++i, value /= 36) out.push_back(kDigits[value % 36]);
  }
  return out;
}

// Notes how long a reply kept its request waiting.
void NoteReplyWait(FetchAhead& ahead, std::chrono::steady_clock::duration wait) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  const int64_t was = ahead.reply_wait_us.load(std::memory_order_relaxed);
  ahead.reply_wait_us.store(was == 0 ? us : was + (us - was) / 8, std::memory_order_relaxed);
}

// The requests a worker sends at once now.
std::size_t PipelineDepth(const FetchAhead& ahead) {
  if (ahead.depth <= 1 || ahead.reply_wait_us.load(std::memory_order_relaxed) < pipeline_worth_us.load()) return 1;
  return ahead.depth;
}

int WorkerStatus(TransferStatus* status) {
  auto* job = static_cast<Job*>(status->user);
  if (job->owner->depth > 1) {
    if (status->status_code == TS_WAITING_REPLY) job->asked = std::chrono::steady_clock::now();
    if (status->status_code == TS_RECEIVED_REPLY && job->asked != std::chrono::steady_clock::time_point{}) {
      NoteReplyWait(*job->owner, std::chrono::steady_clock::now() - job->asked);
    }
  }
  std::lock_guard<std::mutex> lock(job->owner->mutex);
  StatusShot& shot = job->shot;
  shot.code = status->status_code;
  shot.has_text = status->text != nullptr;
  if (shot.has_text) {
    shot.text = status->text;
  } else {
    shot.text.clear();
  }
  shot.port = status->port;
  shot.bytes_received = status->bytes_received;
  shot.expected_length = status->expected_length;
  shot.elapsed = status->elapsed;
  ++job->shot_number;
  return 1;
}

struct WorkerHookContext {
  FetchAhead* ahead;
  Job* job;
};

// A worker's blocking calls end at once when the run stops or the job is
// no longer wanted.
bool WorkerHook(void* context) {
  const auto* w = static_cast<const WorkerHookContext*>(context);
  if (w->ahead->stopping.load() || (w->job != nullptr && w->job->cancel.load())) SockCancelBlockingCall();
  return true;
}

// With `moved`, the fetch goes on from the redirect its request received.
void RunJob(Job& job, bool moved = false) {
  job.outcome = kFetchFailed;
  if (job.cancel.load()) return;
  TransferStatus status = job.status;
  status.callback = WorkerStatus;
  status.user = &job;
  job.outcome = moved ? HttpFetchMoved(job.request, status) : HttpFetch(job.request, status);
  // A 304 received no body: there is no file to remove.
  if (job.outcome == kFetchFailed) RemoveFile(job.request.local_file_path);
}

// Lists the forms of the links of the page in `bytes` (the stored page itself
// when `not_modified`), unless the loop waits for it now: it scans it itself.
void ListFormsOf(FetchAhead& ahead, Job& job, std::string_view bytes, bool not_modified) {
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    if (ahead.awaited == &job) return;
  }
  LinkForms& listed = job.forms.listed;
  FindLinkForms(ahead.options, job.entry_shot.get(), bytes, job.scan_item, kLinkFormsPerPage, &listed, not_modified,
                not_modified ? &ahead.names : nullptr);
  // They count against the budget of what results hold in memory.
  const auto taken = static_cast<int64_t>(FormBytes(listed));
  if (!BudgetTake(&ahead.held_budget, taken)) {
    listed = LinkForms();
    return;
  }
  job.forms_taken = taken;
  job.forms.level = job.scan_item.level;
  job.forms.entry = job.entry_shot;
}

// Lists the forms of the links of a page held in memory that the loop will
// scan as a page.
void ListForms(FetchAhead& ahead, Job& job) {
  const HttpRequest& done = job.request;
  if (!job.entry_shot || done.reply_code / 100 != 2 || done.storage_failure.error != 0 ||
      !UrlSameAddress(done.current_address, job.scan_item.address) ||
      ScanKindOf(ahead.options, *job.entry_shot, job.scan_item, job.scan_item.address, done.content_type) !=
          FetchedKind::kPage) {
    return;
  }
  ListFormsOf(ahead, job, done.memory.bytes, false);
}

// The same for the stored page of a page answered 304, read by its worker.
void ListStoredForms(FetchAhead& ahead, Job& job) {
  if (!job.entry_shot || !ahead.has_names ||
      ScanKindOf(ahead.options, *job.entry_shot, job.scan_item, job.scan_item.address, job.request.content_type) !=
          FetchedKind::kPage) {
    return;
  }
  ListFormsOf(ahead, job, job.stored.bytes, true);
}

// Reads the stored page of a page answered 304 whole, within the held
// budget, so that the loop need not.
bool ReadStored(FetchAhead& ahead, Job& job) {
  StoredPage page;
  if (!ReadStoredPage(job.target_path, kStoredPageLimit, &page)) return false;
  const auto bytes = static_cast<int64_t>(page.bytes.capacity());
  if (!BudgetTake(&ahead.held_budget, bytes)) return false;
  job.stored = std::move(page);
  job.stored_taken = bytes;
  return true;
}

// An update asks for a page it holds: the page's links are most likely
// those of its stored copy, which its worker reads, and whose forms it lists,
// before the request goes out, so that the loop can queue the fetches for
// them a round trip sooner (see AwaitPage). They are the loop's from then.
void ReadStoredEarly(FetchAhead& ahead, Job& job) {
  if (!job.wakes || job.request.if_modified_since == nullptr || job.stamp_serial == 0 || job.target_path.empty() ||
      job.cancel.load() || !ReadStored(ahead, job)) {
    return;
  }
  ListStoredForms(ahead, job);
  std::lock_guard<std::mutex> lock(ahead.mutex);
  job.early = true;
}

// Hands a job's result to the loop.
void FinishJob(FetchAhead& ahead, const JobPtr& job) {
  // Read early, the stored copy and the forms are the loop's already.
  if (job->wakes && job->outcome == kFetchStored && job->request.memory.held && !job->cancel.load()) {
    // The loop's rewrite of the page goes into this temporary: one file
    // made fewer on the loop's thread.
    if (!job->target_path.empty()) MakeScratchFor(job->target_path, &job->scratch);
    if (!job->early) ListForms(ahead, *job);
  }
  if (job->wakes && job->outcome == kFetchNotModified && job->stamp_serial != 0 && !job->cancel.load() &&
      !job->target_path.empty() && !job->early) {
    if (ReadStored(ahead, *job)) ListStoredForms(ahead, *job);
  }
  bool abandoned = false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    job->done = true;
    abandoned = job->abandoned;
    --ahead.busy;
    ++ahead.finished_count;
    wake = ahead.awaited == job.get() || ahead.items_wait || job->wakes;
    if (ahead.items_wait || job->wakes) ++ahead.wake_count;
    ahead.ended_serial.fetch_add(1, std::memory_order_release);
  }
  if (abandoned && !job->request.memory.held) RemoveFile(job->request.local_file_path);
  if (wake) ahead.finished.notify_one();
  if (job->early) ahead.answered.notify_all();
}

// A batch's progress: each request's turn makes its job the one a cancel
// applies to, and hands over the jobs before it as their results are final;
// those their own fetch must finish wait in `again`.
struct BatchTurn {
  FetchAhead* ahead;
  WorkerHookContext* hook;
  std::vector<JobPtr>* batch;
  std::size_t first;     // the batch's first job in this exchange
  std::size_t finished;  // jobs of the batch looked at
  std::vector<int>* outcomes;
  std::vector<JobPtr>* again;
};

void FinishUpTo(BatchTurn& turn, std::size_t end) {
  for (; turn.finished < end; ++turn.finished) {
    const JobPtr& job = (*turn.batch)[turn.finished];
    job->outcome = (*turn.outcomes)[turn.finished - turn.first];
    if (job->outcome == kFetchAgain || job->outcome == kFetchMoved) {
      turn.again->push_back(job);
      continue;
    }
    if (job->outcome == kFetchFailed) RemoveFile(job->request.local_file_path);  // a 304 left none
    FinishJob(*turn.ahead, job);
  }
}

void OnTurn(void* user, std::size_t index) {
  auto* turn = static_cast<BatchTurn*>(user);
  FinishUpTo(*turn, turn->first + index);
  turn->hook->job = (*turn->batch)[turn->first + index].get();
}

// Sends the batch's jobs from `first` on back to back over one proven
// connection; when they went out, every one of them is handed over or in
// `again`.
PipelineResult RunPipelined(FetchAhead& ahead, WorkerHookContext& hook, std::vector<JobPtr>& batch,
                            std::size_t first, std::vector<JobPtr>* again, Connection* warm) {
  const std::size_t count = batch.size() - first;
  std::vector<HttpRequest*> requests;
  std::vector<TransferStatus> statuses(count);
  std::vector<TransferStatus*> status_of;
  for (std::size_t i = 0; i < count; ++i) {
    Job& job = *batch[first + i];
    requests.push_back(&job.request);
    statuses[i] = job.status;
    statuses[i].callback = WorkerStatus;
    statuses[i].user = &job;
    status_of.push_back(&statuses[i]);
  }
  std::vector<int> outcomes(count, kFetchAgain);
  BatchTurn turn{&ahead, &hook, &batch, first, first, &outcomes, again};
  const PipelineResult result = HttpFetchPipelined(requests, status_of, outcomes, PipelineTurn{&OnTurn, &turn}, warm);
  if (!result.sent) return result;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    for (std::size_t i = 0; i < result.done; ++i) {
      if (outcomes[i] != kFetchAgain) ++ahead.counts.pipelined;
    }
  }
  FinishUpTo(turn, batch.size());
  return result;
}

// A proven connection a worker took for its batch: back in the pool when
// the batch does not send on it.
struct WarmConnection {
  ConnectionPool* pool = nullptr;
  std::string key;
  Connection connection;
  void GiveBack() {
    if (connection && pool != nullptr) PoolGive(*pool, key, std::move(connection), true);
    connection.reset();
  }
  ~WarmConnection() { GiveBack(); }
};

// A link foreseen in a page's stored copy is asked for only once the server
// said the page is unchanged: the stored links are then the page's, and the
// run asks for nothing the loop would not. False when the page changed or
// failed, or the run or the job stopped first.
bool AwaitPage(FetchAhead& ahead, Job& job) {
  const std::shared_ptr<const Job> page = std::move(job.page_early);
  if (!page) return true;
  std::unique_lock<std::mutex> lock(ahead.mutex);
  while (!page->done) {
    if (ahead.stopping.load() || job.cancel.load()) return false;
    ahead.answered.wait_for(lock, std::chrono::milliseconds(5));
  }
  return page->outcome == kFetchNotModified;
}

// The batch's jobs, back to back while that works (on `warm` when it holds
// a connection): the first alone when no proven connection is at hand (its
// fetch leaves one), then the rest; each job a batch could not finish is
// fetched again on its own.
void RunBatch(FetchAhead& ahead, WorkerHookContext& hook, std::vector<JobPtr>& batch, WarmConnection& warm) {
  // An update's pages have their stored copies read first; a link foreseen
  // in one of those waits for its page's answer.
  for (const JobPtr& job : batch) ReadStoredEarly(ahead, *job);
  for (std::size_t i = 0; i < batch.size();) {
    if (AwaitPage(ahead, *batch[i])) {
      ++i;
      continue;
    }
    batch[i]->outcome = kFetchSkipped;
    {
      std::lock_guard<std::mutex> lock(ahead.mutex);
      --ahead.counts.speculative;  // it was never asked for
    }
    FinishJob(ahead, batch[i]);
    batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::size_t next = 0;
  while (next < batch.size()) {
    if (batch.size() - next >= 2) {
      // Results nobody wants any more are not asked for.
      for (std::size_t i = next; i < batch.size();) {
        if (!batch[i]->cancel.load()) {
          ++i;
          continue;
        }
        FinishJob(ahead, batch[i]);
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (batch.size() - next < 2) continue;
      std::vector<JobPtr> again;
      if (RunPipelined(ahead, hook, batch, next, &again, &warm.connection).sent) {
        for (const JobPtr& job : again) {
          hook.job = job.get();
          RunJob(*job, job->outcome == kFetchMoved);
          FinishJob(ahead, job);
        }
        break;
      }
    }
    warm.GiveBack();  // the lone fetch takes it
    hook.job = batch[next].get();
    RunJob(*batch[next]);
    FinishJob(ahead, batch[next]);
    ++next;
  }
  hook.job = nullptr;
}

// One pause of a spin: the processor's own hint where there is one.
void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until `serial` moves from `seen` (true), or until the workers stop
// or `until` comes (false).
bool SpinWhile(const FetchAhead& ahead, const std::atomic<uint64_t>& serial, uint64_t seen,
               std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (serial.load(std::memory_order_acquire) != seen) return true;
    if (ahead.stopping.load(std::memory_order_relaxed)) return false;
    for (int i = 0; i < 16; ++i) SpinPause();
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

void WorkerMain(FetchAhead* ahead) {
  SockSetIdleTimeout(ahead->idle_timeout);
  SockSetFetchTimeout(ahead->fetch_timeout);
  WorkerHookContext hook{ahead, nullptr};
  SockSetBlockingHook(&WorkerHook, &hook);
  std::vector<JobPtr> batch;
  for (;;) {
    batch.clear();
    WarmConnection warm;
    {
      std::unique_lock<std::mutex> lock(ahead->mutex);
      ++ahead->waiting;
      if (ahead->queue.empty() && !ahead->stopping.load() && ahead->spinning < ahead->spinners_allowed) {
        ++ahead->spinning;
        const uint64_t seen = ahead->queued_serial.load(std::memory_order_relaxed);
        lock.unlock();
        SpinWhile(*ahead, ahead->queued_serial, seen, std::chrono::steady_clock::now() + kSpinBeforeSleep);
        lock.lock();
        --ahead->spinning;
      }
      ahead->work.wait(lock, [ahead] { return ahead->stopping.load() || !ahead->queue.empty(); });
      --ahead->waiting;
      if (ahead->stopping.load()) break;
      batch.push_back(std::move(ahead->queue.front()));
      ahead->queue.pop_front();
      // The next jobs for the same place go with it, in the queue's order: a
      // warm connection answers them all within one round trip, where each
      // new connection would cost one more.
      const std::string& pipe_key = batch.front()->pipe_key;
      ConnectionPool* pool = batch.front()->request.pool;
      std::size_t depth = PipelineDepth(*ahead);
      // The warm connection is the batch's from here, so that no lone fetch
      // takes it in between. Without one, the next jobs go to the workers
      // that are free: a new connection each answers sooner than one that
      // must first be opened for the whole batch.
      if (depth > 1 && !pipe_key.empty() && pool != nullptr) {
        warm.pool = pool;
        warm.key = pipe_key;
        warm.connection = PoolTakeProven(*pool, pipe_key);
      }
      if (!warm.connection && ahead->waiting > 0) depth = 1;
      for (auto it = ahead->queue.begin(); !pipe_key.empty() && it != ahead->queue.end() && batch.size() < depth;) {
        if ((*it)->pipe_key == pipe_key) {
          batch.push_back(std::move(*it));
          it = ahead->queue.erase(it);
        } else {
          ++it;
        }
      }
      for (const JobPtr& job : batch) {
        job->started = true;
        ++ahead->counts.started;
      }
    }
    RunBatch(*ahead, hook, batch, warm);
  }
  SockSetBlockingHook(nullptr);
}

// The start of an entry the run may move (see MoveEntryStart).
bool SameStart(const Entry& a, const Entry& b) {
  return a.EffectiveHost == b.EffectiveHost && a.EffectiveStart == b.EffectiveStart;
}

// The entry of `item` as a worker's scan reads it; null when it is gone.
std::shared_ptr<const Entry> EntryShot(FetchAhead& ahead, const RunContext& run, const CrawlItem& item) {
  const Entry* entry = ListGet(run.project.Entries, item.entry_index);
  if (entry == nullptr || !item.IsPage) return nullptr;
  const auto index = static_cast<std::size_t>(item.entry_index);
  if (ahead.entry_shots.size() <= index) ahead.entry_shots.resize(index + 1);
  std::shared_ptr<const Entry>& shot = ahead.entry_shots[index];
  if (!shot || !SameStart(*shot, *entry)) shot = std::make_shared<const Entry>(*entry);
  return shot;
}

// Queues a job for `request` (its If-Modified-Since stamp copied into the
// job); at the front when the loop waits for it.
JobPtr Queue(FetchAhead& ahead, const JobKey& key, HttpRequest request, const TransferStatus& status,
             bool first, const CrawlItem* item = nullptr, std::shared_ptr<const Entry> entry_shot = nullptr,
             uint64_t stamp_serial = 0, std::shared_ptr<const Job> page_early = nullptr) {
  auto job = std::make_shared<Job>();
  job->owner = &ahead;
  job->page_early = std::move(page_early);
  job->key = key;
  if (item != nullptr) {
    job->item = *item;
    job->wakes = item->IsPage;
    if (job->wakes && entry_shot) {
      job->scan_item = *item;
      job->entry_shot = std::move(entry_shot);
    }
    if (job->wakes) job->stamp_serial = stamp_serial;
  }
  if (job->wakes) job->target_path = request.local_file_path;
  if (request.if_modified_since != nullptr) job->stamp = *request.if_modified_since;
  job->request = std::move(request);
  if (job->request.if_modified_since != nullptr) job->request.if_modified_since = &job->stamp;
  job->request.local_file_path = JoinPath(ahead.dir, std::to_string(ahead.next_file++));
  job->request.hold_body = false;  // the job's own file is its body's temporary
  job->request.memory.budget = &ahead.held_budget;
  // Only a job queued while replies keep requests waiting may go out with
  // others (see PipelineDepth): the key is worked out for those alone.
  if (PipelineDepth(ahead) > 1) job->pipe_key = HttpPipelineKey(job->request);
  job->status = status;
  job->status.callback = nullptr;
  job->status.user = nullptr;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    if (first) {
      ahead.queue.push_front(job);
    } else {
      ahead.queue.push_back(job);
    }
    ++ahead.busy;
  }
  if (ahead.hold_wakes) {
    ++ahead.held_wakes;
  } else {
    ahead.queued_serial.fetch_add(1, std::memory_order_release);
    ahead.work.notify_one();
  }
  return job;
}

// Throws a result away: its file now when it is done, else when its worker
// ends it (at once: its calls are cancelled). A queued one never starts.
void Discard(FetchAhead& ahead, const JobPtr& job) {
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ++ahead.counts.discarded;
    done = job->done;
    if (!done) {
      job->abandoned = true;
      job->cancel.store(true);
      if (!job->started) {
        for (auto it = ahead.queue.begin(); it != ahead.queue.end(); ++it) {
          if (*it == job) {
            ahead.queue.erase(it);
            break;
          }
        }
        job->done = true;
        --ahead.busy;
      }
    }
  }
  if (done && !job->request.memory.held) RemoveFile(job->request.local_file_path);
  if (!done) ahead.answered.notify_all();  // a worker may wait with it for its page
}

// A done result kept for no item near the top of the stack (found by no walk
// since `walk` began) goes to make room; false when there is none.
bool EvictOne(FetchAhead& ahead, uint64_t walk) {
  for (auto it = ahead.jobs.begin(); it != ahead.jobs.end(); ++it) {
    if (it->second->seen >= walk) continue;  // walks after `walk` are of the same schedule
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(ahead.mutex);
      done = it->second->done;
    }
    if (!done) continue;
    const JobPtr job = it->second;
    ahead.jobs.erase(it);
    Discard(ahead, job);
    return true;
  }
  return false;
}

// Shows the worker's latest progress on the loop's callback.
void ShowProgress(Job& job, TransferStatus& status) {
  StatusShot shot;
  {
    std::lock_guard<std::mutex> lock(job.owner->mutex);
    if (job.shot_number == job.shown_number) return;
    job.shown_number = job.shot_number;
    shot = job.shot;
  }
  if (status.callback == nullptr) return;
  status.port = shot.port;
  status.bytes_received = shot.bytes_received;
  status.expected_length = shot.expected_length;
  status.elapsed = shot.elapsed;
  status.text = shot.has_text ? shot.text.c_str() : nullptr;
  ReportStatus(&status, shot.code);
  status.text = nullptr;
}

struct JobWait {
  Job* job;
  TransferStatus* status;
  uint64_t woken_before;  // FetchAhead::wake_count when the wait began
};

// Ready when the job is done, or when another one ended (a worker is free).
int ProbeJob(void* context, int slice) {
  auto* w = static_cast<JobWait*>(context);
  FetchAhead& ahead = *w->job->owner;
  bool ready = false;
  {
    std::unique_lock<std::mutex> lock(ahead.mutex);
    ahead.awaited = w->job;
    ready = ahead.finished.wait_for(lock, std::chrono::milliseconds(slice), [w, &ahead] {
      return w->job->done || ahead.wake_count != w->woken_before;
    });
    ahead.awaited = nullptr;
  }
  ShowProgress(*w->job, *w->status);
  return ready ? 1 : 0;
}

bool IsDone(FetchAhead& ahead, const Job& job) {
  std::lock_guard<std::mutex> lock(ahead.mutex);
  return job.done;
}

// Cancels every worker's fetch and keeps queued jobs from starting.
void CancelAll(FetchAhead& ahead) {
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.stopping.store(true);
    for (JobPtr& job : ahead.queue) {
      job->done = true;
      --ahead.busy;
    }
    ahead.queue.clear();
    ahead.ended_serial.fetch_add(1, std::memory_order_release);
  }
  ahead.work.notify_all();
  ahead.finished.notify_all();
  ahead.answered.notify_all();
}

// Waits for the job in poll slices with the run's blocking hook, starting
// fetches for the workers that come free meanwhile. A Cancel (or a stop of
// the run) cancels every fetch; the job then ends within a slice.
void WaitFor(FetchAhead& ahead, RunContext& run, Job& job, TransferStatus& status) {
  uint64_t woken_before = 0;
  uint64_t ended = 0;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    done = job.done;
    woken_before = ahead.wake_count;
    ended = ahead.ended_serial.load(std::memory_order_relaxed);
    if (!done && ahead.loop_spins) ahead.awaited = &job;  // its worker leaves the page's scan to the loop
  }
  // The result is often a few microseconds away: watched for before the
  // wait that sleeps; a wake counted meanwhile still ends that wait at once.
  if (!done && ahead.loop_spins) {
    const auto until = std::chrono::steady_clock::now() + kLoopSpinBeforeSleep;
    while (SpinWhile(ahead, ahead.ended_serial, ended, until)) {
      std::lock_guard<std::mutex> lock(ahead.mutex);
      if (job.done || ahead.wake_count != woken_before) break;
      ended = ahead.ended_serial.load(std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.awaited = nullptr;
  }
  while (!IsDone(ahead, job)) {
    JobWait wait{&job, &status, woken_before};
    const int ready = SockBlockingWait(&ProbeJob, &wait);
    if (!IsRunning(run.gauge)) {
      CancelAll(ahead);
    } else if (ready == 0 && SockLastWaitCancelled()) {
      job.cancel.store(true);  // this fetch alone, as a cancelled call of the loop's own
    } else if (ready == 1 && !ahead.stopping.load() && !IsDone(ahead, job)) {
      AheadSchedule(ahead, run);  // a worker came free
    }
    std::lock_guard<std::mutex> lock(ahead.mutex);
    woken_before = ahead.wake_count;
  }
  ShowProgress(job, status);
}

// The job's body takes the mode of the item's file there, as a replacement
// of it would: opened to be changed only when its mode differs.
void TakeModeOf(const std::string& from, const std::string& to) {
  FileInfo old;
  FileInfo body;
  if (RegularFileInfo(to, &old) && !(RegularFileInfo(from, &body) && body.mode == old.mode)) {
    File file = OpenForRead(from);
    if (file.IsOpen()) SetFileMode(file, old.mode);
  }
}

// Puts the job's body where the item's file is. False when the rename failed.
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  TakeModeOf(from, to);
  return RenameFile(from, to);
}

// The local directory's free space is below MinDiskSpace (or unknown).
bool IsDiskLow(RunContext& run) {
  const auto minimum = static_cast<int64_t>(run.prefs.MinDiskSpace);
  return WatchedFreeMegabytes(run.free_space, run.project.LocalDir, minimum) < minimum;
}

// A walk through the links of pages fetched ahead: each page's links in the
// order the loop will reach them (its last link is pushed last, so popped
// first), a link's own links before the next one. With free workers, fetches
// start for links that have none; every result met stays kept.
struct Speculation {
  FetchAhead& ahead;
  RunContext& run;
  uint64_t walk;
  uint64_t stack_walk;  // the walk of the stack that found the items
  int free_workers;
  std::size_t room;
  bool stop = false;  // the disk is low
  // Items passed so far in the order the loop will reach them, and how far
  // into that order fetches may start.
  std::size_t position = 0;
  std::size_t window = SIZE_MAX;
};

// The cached answer of robots.txt: a host whose robots.txt the run has not
// read yet is never asked from here. False with `host` cleared where the
// rules the run holds refuse the address, and naming its origin where the
// run holds none for it yet (the loop's ask will read them).
bool CachedRobotsAllow(void* user, std::string_view address, std::string* host) {
  RunContext& run = *static_cast<RunContext*>(user);
  std::string path;
  bool has_origin = true;
  const RobotsRules* rules = RobotsKnownRules(run.robots, address, &path, &has_origin);
  if (!has_origin) return true;
  if (rules == nullptr) {
    if (host != nullptr) *host = RobotsOrigin(address);
    return false;
  }
  if (!RobotsAllows(*rules, path)) {
    if (host != nullptr) host->clear();
    return false;
  }
  return true;
}

// What the loop's scan of a page will read, when the page's outcome is known
// and it will be scanned as a page: a body stored whole (no redirect; `*path`
// empty when it is held in memory), or the stored copy itself
// (`*not_modified`) for a page answered 304 or not asked for at all. False
// otherwise.
bool PageSource(FetchAhead& ahead, RunContext& run, const Job& job, std::string* path, bool* not_modified,
                bool* early) {
  *early = false;
  if (job.item.rescan) return false;
  const Entry* entry = ListGet(run.project.Entries, job.item.entry_index);
  if (entry == nullptr) return false;
  if (!job.kept) {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    if (!job.done && !job.early) return false;
    *early = !job.done;
  }
  if (job.kept || *early) {
    // The stored copy as it stands: a young file not asked for, or a page's
    // copy read before its reply came (as if answered 304). A start page
    // kept may move to where it went last time: not foreseen.
    if ((job.kept && job.item.level <= 1) ||
        ScanKindOf(run, *entry, job.item, job.item.address, "") != FetchedKind::kPage) {
      return false;
    }
    *path = JoinPath(run.project.LocalDir, job.item.local_name);
    *not_modified = true;
    return true;
  }
  const HttpRequest& done = job.request;
  if (!UrlSameAddress(done.current_address, job.item.address) || done.storage_failure.error != 0) return false;
  if (job.outcome == kFetchStored && done.reply_code / 100 == 2) {
    // A body held in memory is read there (`*path` empty).
    path->clear();
    if (!done.memory.held) *path = done.local_file_path;
    *not_modified = false;
  } else if (job.outcome == kFetchNotModified) {
    *path = JoinPath(run.project.LocalDir, job.item.local_name);
    *not_modified = true;
  } else {
    return false;
  }
  return ScanKindOf(run, *entry, job.item, job.item.address, done.content_type) == FetchedKind::kPage;
}

// Whether a fetch for `link`'s item may be made now: the map holds neither
// its address nor its name, or holds both as one record of the earlier
// run's map not yet visited; and no other result is kept under the name.
bool SureOf(const Speculation& walk, const PredictedLink& link) {
  const UrlMap& map = walk.run.map;
  const int32_t by_address = FindByAddress(map, link.address);
  const int32_t by_name = FindByLocalName(map, link.local_name);
  if (by_address >= 0 || by_name >= 0) {
    const UrlMapRecord* known = ListGet(map.records, by_address);
    if (by_address != by_name || by_address >= walk.run.loaded_records || known == nullptr || known->visited ||
        known->local_name != link.local_name) {
      return false;
    }
  }
  for (const auto* results : {&walk.ahead.jobs, &walk.ahead.kept}) {
    for (const auto& [key, job] : *results) {
      if (job->item.local_name == link.local_name) return false;
    }
  }
  return true;
}

// KeyOf the stacked item, kept from the last walk when it is the same item.
const JobKey& StackKeyOf(FetchAhead& ahead, const RunContext& run, const CrawlItem& item, uint64_t walk) {
  FetchAhead::StackKey& known = ahead.stack_keys[&item];
  if (known.walk == 0 || known.address != item.address || known.local_name != item.local_name ||
      known.dir != run.project.LocalDir) {
    known.address = item.address;
    known.local_name = item.local_name;
    known.dir = run.project.LocalDir;
    known.key = KeyOf(item.address, JoinPath(run.project.LocalDir, item.local_name));
  }
  known.walk = walk;
  return known.key;
}

// The result kept for `key`, or the item kept; null when none.
const JobPtr* KnownJob(FetchAhead& ahead, const JobKey& key) {
  const auto job = ahead.jobs.find(key);
  if (job != ahead.jobs.end()) return &job->second;
  if (ahead.kept.empty()) return nullptr;
  const auto kept = ahead.kept.find(key);
  return kept != ahead.kept.end() ? &kept->second : nullptr;
}

JobPtr KnownJobPtr(FetchAhead& ahead, const JobKey& key) {
  const JobPtr* known = KnownJob(ahead, key);
  return known != nullptr ? *known : nullptr;
}

void StartLink(Speculation& walk, const Job& page, const PredictedLink& link, const JobKey& key) {
  FetchAhead& ahead = walk.ahead;
  RunContext& run = walk.run;
  if (ahead.jobs.size() >= walk.room || !SureOf(walk, link)) return;
  if (IsDiskLow(run)) {
    walk.stop = true;
    return;
  }
  CrawlItem item;
  item.address = link.address;
  item.level = page.item.level < UINT8_MAX ? static_cast<uint8_t>(page.item.level + 1) : page.item.level;
  item.IsPage = link.is_page;
  item.local_name = link.local_name;
  item.entry_index = page.item.entry_index;
  FileStamp stamp;
  HttpRequest request;
  TransferStatus status;
  if (!BuildItemRequest(run, item, &stamp, &request, &status)) return;
  // Foreseen in a stored copy before its page's reply came: asked for once
  // the page is answered 304.
  std::shared_ptr<const Job> early = page.predicted_early ? page.shared_from_this() : nullptr;
  const JobPtr job = Queue(ahead, key, std::move(request), status, false, &item, EntryShot(ahead, run, item),
                           StampSerial(run, item.local_name), std::move(early));
  job->speculative = true;
  job->seen = walk.walk;
  job->visited = walk.walk;
  ahead.jobs.emplace(key, job);
  --walk.free_workers;
  std::lock_guard<std::mutex> lock(ahead.mutex);
  ++ahead.counts.speculative;
}

// The forms the job's worker listed, the loop's now: out of the held budget.
RunContext::HeldForms TakeForms(FetchAhead& ahead, Job& job) {
  BudgetGive(&ahead.held_budget, std::exchange(job.forms_taken, 0));
  return std::exchange(job.forms, RunContext::HeldForms());
}

// The stored page the job's worker read, moved into *page when the loop has
// processed no item of its file since its stamp was asked (its bytes are
// still the file's); it leaves the held budget either way.
bool TakeStored(FetchAhead& ahead, const RunContext& run, Job& job, const std::string& path, StoredPage* page,
                RunContext::HeldForms* forms) {
  if (job.stored_taken == 0) return false;
  BudgetGive(&ahead.held_budget, std::exchange(job.stored_taken, 0));
  StoredPage stored = std::exchange(job.stored, StoredPage());
  RunContext::HeldForms listed = TakeForms(ahead, job);
  if (stored.path != path || StampSerial(run, job.item.local_name) != job.stamp_serial) return false;
  *page = std::move(stored);
  *forms = std::move(listed);
  return true;
}

void VisitLinks(Speculation& walk, Job& page) {
  if (page.visited == walk.walk) return;  // pages may link to each other
  page.visited = walk.walk;
  page.seen = walk.walk > page.seen ? walk.walk : page.seen;
  if (page.predicted_early) {
    // Found from the stored copy: good when the server said it is unchanged.
    std::lock_guard<std::mutex> lock(walk.ahead.mutex);
    if (page.done) {
      page.predicted_early = false;
      if (page.outcome != kFetchNotModified) page.predicted = false;
    }
  }
  if (!page.predicted) {
    // Only a page whose item is on the stack has the level it is scanned
    // with: a link fetched ahead may still be pushed first by another page.
    std::string source;
    bool not_modified = false;
    bool early = false;
    if (walk.free_workers <= 0 || walk.position >= walk.window || page.stacked_in != walk.stack_walk ||
        !PageSource(walk.ahead, walk.run, page, &source, &not_modified, &early)) {
      return;
    }
    page.predicted = true;
    page.predicted_early = early;
    page.links.clear();
    RobotsAsk robots;
    if (walk.run.use_robots) {
      robots.allows = &CachedRobotsAllow;
      robots.user = &walk.run;
    }
    // The stored copy is read whole, once: the loop's scan of it reads the
    // bytes kept from here. A page held in memory was read by its worker
    // for all but the map, when it holds the level and entry it is
    // scanned with.
    StoredPage stored;
    RunContext::HeldForms stored_forms;
    bool read = true;
    if (source.empty()) {
      // The forms of a page read early are its stored copy's, not the body's.
      const LinkForms* forms = page.early ? nullptr : FormsFor(walk.run, page.forms, page.item);
      read = (forms != nullptr && PredictFromForms(walk.run, *forms, robots, kPredictedLinksPerPage, &page.links)) ||
             PredictHeldPageLinks(walk.run, page.request.memory.bytes, page.item, robots, kPredictedLinksPerPage,
                                  &page.links);
    } else if (not_modified && TakeStored(walk.ahead, walk.run, page, source, &stored, &stored_forms)) {
      // From the forms its worker listed too, unless the map now reads one
      // of its local names otherwise.
      const LinkForms* forms = FormsFor(walk.run, stored_forms, page.item);
      read = (forms != nullptr && PredictFromForms(walk.run, *forms, robots, kPredictedLinksPerPage, &page.links)) ||
             PredictStoredPageLinks(walk.run, stored, page.item, robots, kPredictedLinksPerPage, &page.links);
    } else {
      read = PredictPageLinks(walk.run, source, page.item, not_modified, robots, kPredictedLinksPerPage,
                              &page.links, not_modified ? &stored : nullptr, kStoredPageLimit);
    }
    if (!read) {
      page.links.clear();
    } else if (!stored.path.empty()) {
      KeepStoredPage(walk.run, page.item.local_name, std::move(stored), std::move(stored_forms));
    }
    page.link_keys.clear();
    for (const PredictedLink& link : page.links) {
      page.link_keys.push_back(KeyOf(link.address, JoinPath(walk.run.project.LocalDir, link.local_name)));
    }
  }
  for (std::size_t i = page.links.size(); i-- > 0 && !walk.stop;) {
    const PredictedLink* link = &page.links[i];
    const JobKey& key = page.link_keys[i];
    if (walk.position >= walk.window) return;
    ++walk.position;
    // No share of the result is taken: nothing the walk does drops one.
    if (const JobPtr* found = KnownJob(walk.ahead, key)) {
      Job* const known = found->get();
      known->seen = walk.walk > known->seen ? walk.walk : known->seen;
      VisitLinks(walk, *known);
    } else if (walk.free_workers > 0) {
      StartLink(walk, page, *link, key);
    }
  }
}

// Marks the results of the stack's items from index `from` down, and of
// their pages' links, as seen in `walk`.
void MarkDeeper(FetchAhead& ahead, RunContext& run, uint64_t walk, int32_t from) {
  Speculation marks{ahead, run, walk, walk, 0, 0};
  for (int32_t i = from; i >= 0; --i) {
    const CrawlItem* item = ListGet(run.stack.list, i);
    if (item == nullptr) continue;
    const JobPtr known = KnownJobPtr(ahead, KeyOf(item->address, JoinPath(run.project.LocalDir, item->local_name)));
    if (!known) continue;
    known->seen = walk;
    VisitLinks(marks, *known);
  }
}

}  // namespace

void SetPipelineWorth(int64_t microseconds) { pipeline_worth_us.store(microseconds); }

void SetAheadProcessors(int count) { ahead_processors.store(count); }

void FetchAheadStop::operator()(FetchAhead* ahead) const {
  if (ahead == nullptr) return;
  StopFetchAhead(*ahead);
  delete ahead;
}

FetchAheadHandle StartFetchAhead(RunContext& run, int connections) {
  if (connections < 2) return FetchAheadHandle();
  FetchAheadHandle ahead(new FetchAhead);
  ahead->connections = connections;
  ahead->options = run.project.Options;
  if (run.mode == RunMode::kUpdate && run.loaded_records > 0) {
    ahead->names = IndexMapNames(run.map, run.loaded_records);
    ahead->has_names = true;
  }
  ahead->held_budget.left.store(static_cast<int64_t>(kAheadHeldBytes));
  const ProjectOptions& options = run.project.Options;
  if (options.Pipelining && options.KeepAlive) ahead->depth = kPipelineDepth;
  ahead->idle_timeout = SockIdleTimeout();
  ahead->fetch_timeout = SockFetchTimeout();
  // A directory of their own keeps the workers' files apart from every name
  // of the copy; its name is a temporary's, which the next run sweeps.
  for (int i = 0; i < kDirectoryTries && ahead->dir.empty(); ++i) {
    const std::string dir = JoinPath(run.project.LocalDir, std::string(kScratchPrefix) +
                                                               RandomLetters(kScratchNameLength - kScratchPrefix.size()));
    int error = 0;
    if (MakeDirectory(dir, 0700, &error)) ahead->dir = dir;
    if (error != EEXIST) break;
  }
  if (ahead->dir.empty()) {
    ahead->stopped = true;
    return FetchAheadHandle();
  }
  for (int i = 0; i < connections; ++i) {
    try {
      ahead->workers.emplace_back(WorkerMain, ahead.get());
    } catch (const std::system_error&) {
      break;
    }
  }
  if (ahead->workers.size() < 2) return FetchAheadHandle();  // stopped and swept as it goes
  ahead->connections = static_cast<int>(ahead->workers.size());
  // The loop and every worker spinning at once would take the processors
  // that the working workers (and the server, on the loopback) need.
  const int set = ahead_processors.load();
  const int cores = set > 0 ? set : UsableProcessors();
  ahead->loop_spins = cores >= 4;
  {
    std::lock_guard<std::mutex> lock(ahead->mutex);
    ahead->spinners_allowed = std::max(0, std::min(ahead->connections, cores - 3));
  }
  return ahead;
}

void AheadSchedule(FetchAhead& ahead, RunContext& run) {
  if (ahead.stopped || ahead.stopping.load() || !IsRunning(run.gauge)) return;
  int free_workers = 0;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    free_workers = ahead.connections * static_cast<int>(PipelineDepth(ahead)) - ahead.busy;
  }
  const int32_t depth = kAheadResultsPerConnection * ahead.connections;
  const std::size_t room = static_cast<std::size_t>(depth);
  const uint64_t walk = ++ahead.walk;
  // The items near the top, nearest first, with the results they have.
  struct Stacked {
    const CrawlItem* item;
    const JobKey* key;  // in ahead.stack_keys until the next walk
    JobPtr job;
  };
  std::vector<Stacked> stacked;
  stacked.reserve(room);  // at most one per item of the walk
  int32_t i = run.stack.top - 1;
  for (int32_t n = 0; i >= 0 && n < depth; --i, ++n) {
    const CrawlItem* item = ListGet(run.stack.list, i);
    if (item == nullptr || item->rescan || ListGet(run.project.Entries, item->entry_index) == nullptr) continue;
    if (IsSuperseded(run, *item)) continue;
    const JobKey& key = StackKeyOf(ahead, run, *item, walk);
    JobPtr known = KnownJobPtr(ahead, key);
    if (known) {
      Job& job = *known;
      job.seen = walk;
      job.stacked_in = walk;
      // The links a page pushes depend on its level: the stack's is the one
      // the loop scans it with.
      if (job.item.level != item->level) {
        job.item.level = item->level;
        job.predicted = false;
        job.links.clear();
        job.link_keys.clear();
      }
    }
    stacked.push_back(Stacked{item, &key, std::move(known)});
  }
  std::erase_if(ahead.stack_keys, [walk](const auto& known) { return known.second.walk != walk; });
  // Items kept that this walk did not find were processed, or lie deeper.
  std::erase_if(ahead.kept, [walk](const auto& kept) { return kept.second->stacked_in != walk; });
  // The results made for links of those pages stay as theirs do.
  Speculation marks{ahead, run, walk, walk, 0, room};
  for (const Stacked& s : stacked) {
    if (s.job) VisitLinks(marks, *s.job);
  }
  // Then fetches, in the order the loop will reach the items: a stacked
  // page's sure links come before the items beneath it. Only the first
  // kAheadWindowPerConnection per connection of that order start: what lies
  // further may still be put behind links not known yet, and a result
  // waiting there holds a place the loop's next items need.
  ahead.hold_wakes = PipelineDepth(ahead) > 1;
  Speculation starts{ahead, run, ++ahead.walk, walk, free_workers, room};
  starts.window = static_cast<std::size_t>(kAheadWindowPerConnection * ahead.connections);
  bool more = false;  // items within reach that no worker is free for
  bool deeper_marked = false;
  for (Stacked& s : stacked) {
    if (starts.stop) break;
    if (starts.position >= starts.window) break;
    ++starts.position;
    if (!s.job) {
      if (ahead.jobs.count(*s.key) != 0 || ahead.kept.count(*s.key) != 0) continue;  // two items of one resource
      if (starts.free_workers <= 0) {
        more = true;
        continue;
      }
      if (ahead.jobs.size() >= room) {
        // Only a result that no stacked item leads to any more may go: any
        // other is one the loop will still ask for.
        if (!deeper_marked) MarkDeeper(ahead, run, walk, i);
        deeper_marked = true;
        if (!EvictOne(ahead, walk)) break;
      }
      // No fetch ahead while the disk is low: the loop stops there itself.
      if (IsDiskLow(run)) break;
      FileStamp stamp;
      HttpRequest request;
      TransferStatus status;
      if (!BuildItemRequest(run, *s.item, &stamp, &request, &status)) {
        // A young file is kept: nothing to fetch, and a page's links are
        // those of its stored copy.
        auto job = std::make_shared<Job>();
        job->owner = &ahead;
        job->key = *s.key;
        job->item = *s.item;
        job->kept = true;
        job->done = true;
        job->seen = walk;
        job->stacked_in = walk;
        ahead.kept.emplace(*s.key, job);
        if (s.item->IsPage) VisitLinks(starts, *job);
        continue;
      }
      const JobPtr job = Queue(ahead, *s.key, std::move(request), status, false, s.item, EntryShot(ahead, run, *s.item),
                               StampSerial(run, s.item->local_name));
      job->seen = walk;
      job->stacked_in = walk;
      job->visited = starts.walk;
      ahead.jobs.emplace(*s.key, job);
      --starts.free_workers;
      continue;
    }
    VisitLinks(starts, *s.job);
  }
  ahead.hold_wakes = false;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.items_wait = more;
  }
  if (ahead.held_wakes > 0) ahead.queued_serial.fetch_add(1, std::memory_order_release);
  if (ahead.held_wakes == 1) ahead.work.notify_one();
  if (ahead.held_wakes > 1) ahead.work.notify_all();
  ahead.held_wakes = 0;
}

LinkForms* HeldFormsFor(RunContext& run, const CrawlItem& item) {
  return FormsFor(run, run.held_forms, item);
}

LinkForms* FormsFor(const RunContext& run, RunContext::HeldForms& held, const CrawlItem& item) {
  const Entry* entry = ListGet(run.project.Entries, item.entry_index);
  if (!held.entry || held.level != item.level || entry == nullptr || !SameStart(*held.entry, *entry)) return nullptr;
  return &held.listed;
}

int AheadFetch(FetchAhead& ahead, RunContext& run, HttpRequest& request, TransferStatus& status) {
  run.held_forms = RunContext::HeldForms();
  if (ahead.stopped || ahead.stopping.load()) return HttpFetch(request, status);
  const JobKey key = KeyOf(request.address, request.local_file_path);
  JobPtr job;
  const auto known = ahead.jobs.find(key);
  if (known != ahead.jobs.end()) {
    job = known->second;
    ahead.jobs.erase(known);
    if (!SameRequest(job->request, request)) {
      Discard(ahead, job);
      job.reset();
    }
  }
  bool taken = job != nullptr;  // a result started ahead
  // Fetched by a worker all the same: the loop's own fetch would be one
  // connection more than the run may open.
  if (!job) job = Queue(ahead, key, request, status, true);
  WaitFor(ahead, run, *job, status);
  if (job->outcome == kFetchSkipped) {
    // Its page changed: it was not asked for.
    taken = false;
    job = Queue(ahead, key, request, status, true);
    WaitFor(ahead, run, *job, status);
  }
  if (taken) {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ++ahead.counts.used;
    if (job->speculative) ++ahead.counts.speculative_used;
  }

  const HttpRequest& done = job->request;
  // A body the disk did not take is asked for again here, where it goes, so
  // that the failure is the one the item's own fetch meets.
  const bool storage_failed = done.storage_failure.error != 0;
  if (!storage_failed) {
    request.current_address = done.current_address;
    request.reply_last_modified = done.reply_last_modified;
    request.reply_etag = done.reply_etag;
    request.storage_failure = done.storage_failure;
    request.content_type = done.content_type;
    request.reply_code = done.reply_code;
    request.tls_refused = done.tls_refused;
  }
  const int outcome = job->outcome;
  if (storage_failed) return HttpFetch(request, status);
  if (outcome == kFetchStored && job->request.memory.held) {
    // A body held in memory: the caller's now, outside the results' budget.
    request.body_stamp = job->request.body_stamp;
    if (request.memory.limit > 0) {
      ReleaseHeld(request.memory);
      request.memory.bytes = std::move(job->request.memory.bytes);
      request.memory.held = true;
      ReleaseHeld(job->request.memory);
      run.held_scratch = std::move(job->scratch);
      RunContext::HeldForms forms = TakeForms(ahead, *job);
      // Read early, they are the stored copy's: the page changed since.
      if (!job->early) run.held_forms = std::move(forms);
      return outcome;
    }
    const int stored = HttpStoreBody(job->request.memory.bytes, request.local_file_path, &request.body_stamp,
                                     &request.storage_failure, request.hold_body ? &request.body_path : nullptr);
    ReleaseHeld(job->request.memory);
    return stored == 1 ? outcome : kFetchFailed;
  }
  if (outcome == kFetchStored && request.hold_body) {
    // The caller puts the body, or the page rewritten from it, in place.
    TakeModeOf(done.local_file_path, request.local_file_path);
    request.body_path = done.local_file_path;
    return outcome;
  }
  if (outcome == kFetchStored && !MoveIntoPlace(done.local_file_path, request.local_file_path)) {
    RemoveFile(done.local_file_path);
    return HttpFetch(request, status);
  }
  // The stored page its worker read serves the loop's scan of it.
  StoredPage stored;
  RunContext::HeldForms forms;
  if (outcome == kFetchNotModified && TakeStored(ahead, run, *job, request.local_file_path, &stored, &forms)) {
    KeepStoredPage(run, job->item.local_name, std::move(stored), std::move(forms));
  }
  return outcome;
}

void StopFetchAhead(FetchAhead& ahead) {
  if (ahead.stopped) return;
  ahead.stopped = true;
  CancelAll(ahead);
  for (std::thread& worker : ahead.workers) {
    if (worker.joinable()) worker.join();
  }
  ahead.workers.clear();
  for (auto& [key, job] : ahead.jobs) {
    if (job->outcome == kFetchStored && !job->request.memory.held) RemoveFile(job->request.local_file_path);
    ++ahead.counts.discarded;
  }
  ahead.jobs.clear();
  ahead.kept.clear();
  if (!ahead.dir.empty()) SweepScratchDirectory(ahead.dir);
}

AheadCounts AheadCountsOf(const FetchAhead& ahead) {
  std::lock_guard<std::mutex> lock(ahead.mutex);
  return ahead.counts;
}

}  // namespace orv
