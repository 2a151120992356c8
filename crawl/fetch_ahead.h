#pragma once
// Fetches ahead of the crawl. While the loop works on one item, worker
// threads fetch items further down the pending stack (those nearest the top
// first), each into a temporary file of its own in the local directory, with
// the request the item itself will make. The loop still processes one item at
// a time: when it reaches an item, it takes the result made for exactly its
// request as if the fetch had just returned (the body renamed to the item's
// file), or has the fetch made now. Nothing reaches the copy, the map or the
// dialog from a worker; results nobody takes are thrown away with their
// files.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "crawl/run_context.h"
#include "net/http.h"
#include "net/transfer_status.h"

namespace orv {

// Results (fetches waiting, running or done) kept per connection.
inline constexpr int kAheadResultsPerConnection = 4;
// Fetches start only for the first kAheadWindowPerConnection items per
// connection in the order the loop will reach them; the rest of the results'
// room is slack for results that links found later put further back.
inline constexpr int kAheadWindowPerConnection = 2;
// Bytes the results may hold in memory in all (bodies to be scanned, each
// within the run's held_body_limit); past it their bodies go to their files.
inline constexpr std::size_t kAheadHeldBytes = 1024 * 1024;
// With the project's pipelining, a worker sends up to kPipelineDepth
// requests at once on a connection only while replies keep requests waiting
// this long (a round trip over a network): nearer, a batch only queues
// replies behind each other and ties up the places of the loop's next items.
inline constexpr int64_t kPipelineWorthMicroseconds = 2000;
// Sets that time for the runs that start from now on (tests use 0: always).
void SetPipelineWorth(int64_t microseconds);
// The processors the workers' and the loop's spins are weighed against, for
// the runs that start from now on (0: the machine's). Tests set many, so
// that the spins run on any machine.
void SetAheadProcessors(int count);

struct FetchAhead;
struct FetchAheadStop {
  void operator()(FetchAhead* ahead) const;
};
// Stops and joins the workers when it goes (see StopFetchAhead).
using FetchAheadHandle = std::unique_ptr<FetchAhead, FetchAheadStop>;

// `connections` workers for `run` (null when fewer than two, or when no
// thread could be started: the loop then fetches one at a time). They use
// the calling thread's idle and fetch time-outs.
FetchAheadHandle StartFetchAhead(RunContext& run, int connections);
// Starts fetches for the items nearest the top of the stack that have none
// yet, while workers are free, at most kAheadResultsPerConnection per
// connection kept, and none while the local directory's free space is below
// MinDiskSpace. Workers still free then fetch the links that the pages
// fetched ahead will push as new resources when the loop scans them (found
// by the scanner's own rules, see PredictPageLinks), in the order the loop
// will reach them. Main thread only.
void AheadSchedule(FetchAhead& ahead, RunContext& run);
// HttpFetch for `request` (built by BuildItemRequest): the result of a fetch
// made ahead for the same request, or one made now by a worker, waited for
// in poll slices with the run's blocking hook (a Cancel ends the wait and
// the fetch: kFetchFailed). The body goes to request.local_file_path only
// here (with request.hold_body, request.body_path names the result's file
// instead, now the caller's); `status` gets the fetch's progress on its
// callback.
//
// A body held in memory comes with the temporary its rewrite may take
// (run.held_scratch) and, when its worker listed them, the forms of its
// links (run.held_forms); both are cleared by the next AheadFetch.
int AheadFetch(FetchAhead& ahead, RunContext& run, HttpRequest& request, TransferStatus& status);
// The forms held for the page of `item` (see AheadFetch), when they were
// listed for its level and its entry as it is now; null otherwise.
LinkForms* HeldFormsFor(RunContext& run, const CrawlItem& item);
// The same for forms held elsewhere (a stored page kept).
LinkForms* FormsFor(const RunContext& run, RunContext::HeldForms& forms, const CrawlItem& item);
// Cancels every fetch at once, joins the workers (each within a poll slice
// or so) and removes every result's file. Nothing starts afterwards.
void StopFetchAhead(FetchAhead& ahead);

// What the workers did so far (for tests and the bench).
struct AheadCounts {
  int started = 0;    // fetches a worker began
  int used = 0;       // fetches started ahead whose results the loop took
  int discarded = 0;  // results thrown away (not wanted, or the run stopped)
  // Fetches for links of pages fetched ahead, before the loop scanned them,
  // and those of them the loop took (the others are among `discarded`).
  int speculative = 0;
  int speculative_used = 0;
  int pipelined = 0;  // fetches answered on a connection among others sent at once
};
AheadCounts AheadCountsOf(const FetchAhead& ahead);

}  // namespace orv
