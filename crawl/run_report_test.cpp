/*
 * Drives the link tracker and the run report together, without a network. Links, stored resources
 * and failures are noted in different orders, and the tests then read the tracker's state and the
 * report's lists and counts. The last test fills a report by hand and compares its terminal lines
 * and its written page with the expected text.
 */
#include "crawl/run_report.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/web_server.h"

namespace orv {
namespace {

TEST(LinkTracker, PagesLinkingToAFailureAreKeptWhicheverCameFirst) {
  LinkTracker tracker;
  RunReport report;
  NoteLink(tracker, report, "index.htm", "gone.htm");  // before the fetch
  NoteLink(tracker, report, "index.htm", "gone.htm");  // the same page again: once
  NoteLink(tracker, report, "a.htm", "ok.gif");
  NoteStored(tracker, "ok.gif");
  NoteFailure(tracker, report, "http://h/gone.htm", "gone.htm", FailureKind::kHttpStatus, 404);
  // The failure is already in the report, so this page has to reach its entry directly instead of
  // waiting for a fetch to end.
  NoteLink(tracker, report, "b.htm", "gone.htm");  // after it
  NoteLink(tracker, report, "b.htm", "ok.gif");
  EXPECT_TRUE(HasFailed(tracker, "gone.htm"));
  EXPECT_FALSE(HasFailed(tracker, "ok.gif"));
  ASSERT_EQ(report.failures.size(), 1u);
  const FailedResource& failure = report.failures[0];
  EXPECT_EQ(failure.address, "http://h/gone.htm");
  EXPECT_EQ(failure.http_status, 404);
  EXPECT_EQ(failure.linked_from, (std::vector<std::string>{"index.htm", "b.htm"}));
  EXPECT_EQ(report.failed_http, 1);
  EXPECT_EQ(FailedCount(report), 1);
  // Both outcomes must clear what waited for them, and a link to a resource already settled must
  // not start a new wait.
  EXPECT_TRUE(tracker.waiting.empty());
  EXPECT_FALSE(tracker.pages_dropped);
}

TEST(LinkTracker, ListsAreCappedAndSayHowManyMore) {
  LinkTracker tracker;
  RunReport report;
  const std::size_t pages = kReportPagesPerFailure + 5;
  // Linked from more pages than are kept, then stored: no page is missed.
  for (std::size_t i = 0; i < pages; ++i) NoteLink(tracker, report, "p" + std::to_string(i) + ".htm", "y.htm");
  NoteStored(tracker, "y.htm");
  // With 25 pages linking, 20 are named and 5 only counted. That loses nothing here, because links
  // to a stored file need no fix-up; the flag is raised only once such a resource fails.
  EXPECT_FALSE(tracker.pages_dropped);
  for (std::size_t i = 0; i < pages; ++i) NoteLink(tracker, report, "p" + std::to_string(i) + ".htm", "x.htm");
  NoteFailure(tracker, report, "http://h/x.htm", "x.htm", FailureKind::kNetwork, 0);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].linked_from.size(), kReportPagesPerFailure);
  EXPECT_EQ(report.failures[0].more_linked_from, 5);
  EXPECT_TRUE(tracker.pages_dropped);
  for (std::size_t i = 0; i < kReportFailureCapacity + 2; ++i) {
    const std::string name = "f" + std::to_string(i) + ".htm";
    NoteFailure(tracker, report, "http://h/" + name, name, FailureKind::kDisk, 0);
  }
  EXPECT_EQ(report.failures.size(), kReportFailureCapacity);
  // x.htm takes the first of the 1000 places and f0 to f998 the rest, so f999, f1000 and f1001 are
  // only counted.
  EXPECT_EQ(report.more_failures, 3);
  EXPECT_EQ(report.failed_disk, static_cast<int32_t>(kReportFailureCapacity + 2));
  EXPECT_TRUE(HasFailed(tracker, "f1001.htm"));  // beyond the list, still known as failed
}

TEST(RunReport, LinesAndPageShowCountsAndEscapeWhatCameFromOutside) {
  RunReport report;
  report.stored = 3;
  report.unchanged = 1;
  // Set by hand beside the list entry below: the record is plain data, so adding to failures
  // changes no counter.
  report.failed_certificate = 1;
  report.integrity = CopyIntegrity{true, 10, 2, 0};
  FailedResource failure;
  failure.address = "http://h/a<b>&\"c\".htm";
  failure.local_name = "a_b_.htm";
  failure.kind = FailureKind::kCertificate;
  failure.linked_from = {"i<1>.htm"};
  failure.more_linked_from = 4;
  report.failures.push_back(failure);
  EXPECT_EQ(RunReportLines(report),
            "stored: 3\nunchanged: 1\nfailed: 1 (http status 0, network 0, certificate 1, disk 0)\n"
            "references: 10 local, 2 online, 0 missing\n");

  test::TempDir dir;
  ASSERT_TRUE(WriteRunReport(report, dir.path));
  std::string page;
  ASSERT_TRUE(test::ReadFile(dir.path + "/report.htm", page));
  EXPECT_EQ(page, RunReportHtml(report));
  EXPECT_NE(page.find("<a href=\"http://h/a&lt;b&gt;&amp;&quot;c&quot;.htm\">"), std::string::npos) << page;
  EXPECT_NE(page.find("(certificate)"), std::string::npos);
  EXPECT_NE(page.find("linked from <a href=\"i&lt;1&gt;.htm\">"), std::string::npos);
  EXPECT_NE(page.find("and 4 more pages"), std::string::npos);
  // Searches the whole page, so one unescaped copy of the address anywhere fails the test; the
  // page's own markup must therefore not use this tag either.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("i<1>"), std::string::npos);
}

}  // namespace
}  // namespace orv
