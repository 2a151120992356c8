/*
 * Checks the robots.txt parser and matcher on text alone, without any network. A file's text goes
 * through ParseRobots once and the resulting rules are then asked about several paths, or read for
 * their crawl delay. The tables cover which group applies, which rule wins within it and how odd
 * lines are read. The last test pins the size limit to the byte.
 */
#include "crawl/robots.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

struct Verdict {
  const char* path;
  bool allowed;
};

struct Case {
  const char* name;
  std::string robots;
  // Paths asked of the same parsed rules, with the answer expected for each; a case lists refused
  // and allowed neighbours to show where a pattern stops matching.
  std::vector<Verdict> verdicts;
};

TEST(Robots, VerdictPerPath) {
  const Case cases[] = {
      {"empty file allows everything", "", {{"/", true}, {"/a/b?c", true}}},
      {"star group",
       "User-agent: *\nDisallow: /private/\n",
       {{"/private/", false}, {"/private/a.htm", false}, {"/private", true}, {"/public/", true}}},
      {"our group wins over star, case ignored, version ignored",
       "User-agent: *\nDisallow: /\n\nUser-agent: orvale/2.0\nDisallow: /only-this\n",
       {{"/", true}, {"/only-this.htm", false}, {"/other", true}}},
      {"our group without rules allows everything",
       "User-agent: *\nDisallow: /\n\nUser-agent: Orvale\n",
       {{"/", true}, {"/x", true}}},
      {"a group of another crawler does not apply",
       "User-agent: OtherBot\nDisallow: /\n",
       {{"/", true}, {"/x", true}}},
      {"a product named only in part is another crawler",
       "User-agent: OrvaleBot\nDisallow: /\nUser-agent: Orv\nDisallow: /\n",
       {{"/x", true}}},
      {"consecutive agent lines share one group",
       "User-agent: OtherBot\nUser-agent: Orvale\nDisallow: /shared\n",
       {{"/shared", false}, {"/else", true}}},
      {"an agent line after rules starts a new group",
       "User-agent: Orvale\nDisallow: /a\nUser-agent: OtherBot\nDisallow: /b\n",
       {{"/a", false}, {"/b", true}}},
      {"two groups of ours are merged",
       "User-agent: Orvale\nDisallow: /a\n\nUser-agent: *\nDisallow: /c\n\nUser-agent: Orvale\nDisallow: /b\n",
       {{"/a", false}, {"/b", false}, {"/c", true}}},
      {"rules before any agent line are skipped", "Disallow: /\nUser-agent: *\nDisallow: /x\n", {{"/", true}, {"/x", false}}},
      {"longest match decides",
       "User-agent: *\nDisallow: /shop/\nAllow: /shop/open/\nDisallow: /shop/open/closed\n",
       {{"/shop/a", false}, {"/shop/open/b", true}, {"/shop/open/closed.htm", false}}},
      {"allow wins a tie", "User-agent: *\nDisallow: /same\nAllow: /same\n", {{"/same", true}}},
      {"star inside a pattern",
       "User-agent: *\nDisallow: /*.gif\nDisallow: /a*b*c\n",
       {{"/x/y.gif", false}, {"/x.gif?q", false}, {"/x.png", true}, {"/aXbYc", false}, {"/aXcYb", true}}},
      {"dollar ties to the end",
       "User-agent: *\nDisallow: /*.php$\nDisallow: /exact$\n",
       {{"/a.php", false}, {"/a.php?x=1", true}, {"/a.phps", true}, {"/exact", false}, {"/exactly", true}}},
      {"allow with star and dollar under a wide disallow",
       "User-agent: *\nDisallow: /\nAllow: /$\nAllow: /*.css$\n",
       {{"/", true}, {"/page", false}, {"/s/site.css", true}, {"/s/site.css?v=2", false}}},
      {"empty disallow is no rule", "User-agent: *\nDisallow:\n", {{"/", true}, {"/any", true}}},
      {"comments, blanks, CR line ends, spaces before the colon",
       "# site rules\r\nUSER-AGENT : * # everyone\r\n\tdisallow :  /tmp  # scratch\r\n",
       {{"/tmp/x", false}, {"/tmpx", false}, {"/t", true}}},
      {"lone CR ends lines", "User-agent: *\rDisallow: /cr\r", {{"/cr", false}, {"/", true}}},
      {"byte order mark at the start", "\xEF\xBB\xBFUser-agent: *\nDisallow: /bom\n", {{"/bom", false}}},
      {"lines without colon and unknown keys are skipped",
       "User-agent *\nUser-agent: *\nSitemap: http://h/s.xml\nNoindex: /x\nDisallow /y\nDisallow: /z\n",
       {{"/x", true}, {"/y", true}, {"/z", false}}},
      {"sitemap does not end the agent lines",
       "User-agent: OtherBot\nSitemap: http://h/s.xml\nUser-agent: Orvale\nDisallow: /both\n",
       {{"/both", false}}},
      {"escapes of unreserved characters compare as the characters",
       "User-agent: *\nDisallow: /%7euser/\nDisallow: /a%2fb\nDisallow: /caf%c3%a9\n",
       {{"/~user/x", false}, {"/%7Euser/x", false}, {"/a/b", true}, {"/a%2Fb", false}, {"/caf\xC3\xA9", false}}},
      {"robots.txt itself is always allowed", "User-agent: *\nDisallow: /\n", {{"/robots.txt", true}, {"/", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RobotsRules rules = ParseRobots(c.robots);
    for (const Verdict& v : c.verdicts) {
      SCOPED_TRACE(v.path);
      EXPECT_EQ(RobotsAllows(rules, v.path), v.allowed);
    }
  }
}

TEST(Robots, UnusableFileAndMissingFile) {
  EXPECT_TRUE(RobotsAllows(RobotsAllowAll(), "/anything"));
  EXPECT_FALSE(RobotsAllows(RobotsDisallowAll(), "/"));
  // A parsed `Disallow: /` still allows /robots.txt, as the table above shows; the rules for an
  // unusable file make no such exception.
  EXPECT_FALSE(RobotsAllows(RobotsDisallowAll(), "/robots.txt"));
}

TEST(Robots, CrawlDelayOfTheGroupThatApplies) {
  struct DelayCase {
    const char* robots;
    // The delay in milliseconds, -1 when the group that applies gives no usable one. A group
    // naming this crawler replaces the star group whole, so a delay of 5 under star is not
    // inherited and the result is -1.
    int32_t want_ms;
  } cases[] = {
      {"User-agent: *\nDisallow: /x\n", -1},
      {"User-agent: *\nCrawl-delay: 2\n", 2000},
      {"User-agent: *\nCrawl-delay: 0.5\n", 500},
      {"User-agent: *\nCrawl-delay: 1.25\n", 1250},
      {"User-agent: *\nCrawl-delay: 3600\n", kRobotsMaxDelayMs},
      {"User-agent: *\nCrawl-delay: 99999999999999999999\n", kRobotsMaxDelayMs},
      {"User-agent: *\nCrawl-delay: soon\nCrawl-delay: -1\nCrawl-delay: 1e3\nCrawl-delay: .\n", -1},
      {"User-agent: *\nCrawl-delay: 4\nCrawl-delay: 9\n", 4000},
      {"User-agent: *\nCrawl-delay: 5\n\nUser-agent: Orvale\nDisallow: /x\n", -1},
      {"User-agent: *\nCrawl-delay: 5\n\nUser-agent: Orvale\nCrawl-delay: 1\n", 1000},
      {"User-agent: OtherBot\nCrawl-delay: 7\n", -1},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.robots);
    // The first usable value counts (4 before 9 gives 4000), fractions are kept (1.25 gives 1250),
    // and a number too large for any integer type ends at the cap instead of wrapping. Words,
    // signs, exponents and a lone dot are passed over.
    EXPECT_EQ(ParseRobots(c.robots).crawl_delay_ms, c.want_ms);
  }
}

TEST(Robots, ReadsNoMoreThanTheLimit) {
  std::string big = "User-agent: *\n";
  const std::string last_in = "\nDisallow: /a\n";
  // The filler is one long comment line, which is why `last_in` begins with a line end: without it
  // the rule would be part of the comment. The rule's own line end is the last byte within the
  // limit.
  big += std::string(kRobotsMaxBytes - big.size() - last_in.size(), '#') + last_in;
  ASSERT_EQ(big.size(), kRobotsMaxBytes);
  // This rule starts at the first byte past the limit, so the pair of checks below fails if the
  // limit is off in either direction.
  big += "Disallow: /late\n";
  ASSERT_GT(big.size(), kRobotsMaxBytes);
  const RobotsRules rules = ParseRobots(big);
  EXPECT_FALSE(RobotsAllows(rules, "/a"));
  EXPECT_TRUE(RobotsAllows(rules, "/late"));
}

}  // namespace
}  // namespace orv
