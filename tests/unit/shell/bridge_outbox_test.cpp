/*
 * Drives a BridgeOutbox by hand, with fake timers and a sender that only records, to check how
 * deliveries are grouped, ordered and completed. Each batch the outbox sends lands in `sent` with
 * its completion, and the test chooses when to call it, if at all. Each delivery is added with a
 * callback that puts a name in `done`, so the tests can compare which deliveries are over and in
 * what order. A typical test adds deliveries, runs timers.turn() to let queued ones go, then calls
 * finished() to make room for the next batch. A batch also ends when two seconds pass, the
 * document is replaced or the outbox is destroyed.
 */
#include "shell/bridge_outbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_shell.hpp"

namespace zanfo::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimers;

// The data is JSON text that goes into the entry as it stands, so the default is the number 1 and
// not a string. The stop flag stays empty: a reply belongs to no agent stream.
BridgeDelivery reply(std::string document, std::string req_id, std::string data = "1") {
  return {BridgeDelivery::Kind::reply,
          std::move(document),
          std::move(req_id),
          true,
          std::move(data),
          {}};
}

// An event names no document and no request. It shares the stream's flag, so setting that flag
// later also reaches lines that are already queued.
BridgeDelivery event(std::string line, std::shared_ptr<std::atomic<bool>> stream) {
  return {BridgeDelivery::Kind::event, {}, {}, false, std::move(line), std::move(stream)};
}

class BridgeOutboxTest : public ::testing::Test {
 protected:
  // The completion stays callable after the outbox has given up on the batch, or is gone itself,
  // which lets tests deliver it late or twice.
  struct Sent {
    BridgeOutbox::Batch batch;
    std::function<void()> finished;
  };

  // The default bound is 262144 bytes, far above what the tests that don't set one send, so their
  // batches are never split by size.
  std::unique_ptr<BridgeOutbox> make(std::size_t max_batch_bytes = 1 << 18) {
    return std::make_unique<BridgeOutbox>(
        timers,
        [this](BridgeOutbox::Batch batch, std::function<void()> finished) {
          sent.push_back({std::move(batch), std::move(finished)});
        },
        max_batch_bytes);
  }
  std::function<void()> note(std::string name) {
    return [this, name] { done.push_back(name); };
  }
  // The entries of the batch sent `index`-th, as the page's relay reads them.
  nlohmann::json entries(std::size_t index) const {
    // Both steps throw on a mistake, at() for a batch that was not sent and parse() for text that
    // is not valid JSON, so the test fails with a reason.
    return nlohmann::json::parse(sent.at(index).batch.text);
  }
  // Every sent batch's entries, in order, as one list of their texts.
  std::vector<std::string> all_entries() const {
    // Each entry is parsed and dumped again, which evens out spacing and key order; expected texts
    // must go through the same two steps to compare equal.
    std::vector<std::string> all;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      for (const auto& entry : entries(i)) all.push_back(entry.dump());
    }
    return all;
  }

  // Each test's outbox is a local, so it is destroyed before these members, which its callbacks
  // still write to while it goes.
  FakeTimers timers;
  std::vector<Sent> sent;
  std::vector<std::string> done;
  std::shared_ptr<std::atomic<bool>> stream = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(BridgeOutboxTest, AgentOutputWaitsForTheTurnAndRepliesGoAheadOfIt) {
  auto outbox = make();
  outbox->add(event("one", stream), note("one"));
  outbox->add(event("two", stream), note("two"));
  EXPECT_TRUE(sent.empty()) << "output travels together at the end of the turn";
  timers.turn();
  ASSERT_EQ(sent.size(), 1u);
  // A batch is a JSON array of the encoded entries, joined by commas in the order they were added.
  EXPECT_EQ(sent[0].batch.text, "[" + encode_event("one") + "," + encode_event("two") + "]");
  EXPECT_FALSE(sent[0].batch.only_addressed);
  EXPECT_TRUE(sent[0].batch.documents.empty());

  // While that batch is on its way, more output and then a reply and an image queue up.
  outbox->add(event("three", stream), note("three"));
  outbox->add(reply("doc-a", "r1"), note("r1"));
  outbox->add({BridgeDelivery::Kind::pasted_image, "doc-b", {}, false, "UE5H", {}}, note("img"));
  timers.turn();
  EXPECT_EQ(sent.size(), 1u) << "one batch in flight at a time";
  sent[0].finished();
  // Completing the batch runs the callbacks of its own two entries only; the three deliveries
  // queued meanwhile are still waiting.
  EXPECT_EQ(done, (std::vector<std::string>{"one", "two"}));
  timers.turn();
  ASSERT_EQ(sent.size(), 2u);
  const auto second = entries(1);
  ASSERT_EQ(second.size(), 3u);
  // The event was added first but comes last: the reply and the image overtake it and keep their
  // own order.
  EXPECT_EQ(second[0][0], "r");
  EXPECT_EQ(second[1][0], "p");
  EXPECT_EQ(second[2], nlohmann::json::parse(encode_event("three")));
  // The documents follow the order of the addressed entries, and the event adds none. The image
  // marks the whole batch as carrying images.
  EXPECT_EQ(sent[1].batch.documents, (std::vector<std::string>{"doc-a", "doc-b"}));
  EXPECT_TRUE(sent[1].batch.images);
  sent[1].finished();
  EXPECT_EQ(done, (std::vector<std::string>{"one", "two", "r1", "img", "three"}));
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(timers.stale_cancels, 0);
}

TEST_F(BridgeOutboxTest, AReplyWithNothingOnItsWayGoesAtOnceAndAlone) {
  auto outbox = make();
  outbox->add(event("queued", stream), note("queued"));
  outbox->add(reply("doc", "r1"), note("r1"));
  ASSERT_EQ(sent.size(), 1u) << "the page waits for its answer: no waiting for the turn";
  // No turn has run yet, so add() itself sent this. The event queued earlier did not come along
  // and goes out on the turn after the completion.
  EXPECT_EQ(sent[0].batch.text, "[" + encode_delivery(reply("doc", "r1")) + "]");
  EXPECT_TRUE(sent[0].batch.only_addressed);
  sent[0].finished();
  timers.turn();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].batch.text, "[" + encode_event("queued") + "]");
  EXPECT_EQ(timers.stale_cancels, 0);
}

TEST_F(BridgeOutboxTest, BatchesStayWithinTheirBoundAndKeepTheOrder) {
  // Each line's entry is 20 bytes; a reply's pieces go ahead of it, an entry each.
  const std::string line(12, 'x');
  // The encoding adds 8 bytes to the 12 of the line, and the bounds below are worked out from this
  // size.
  ASSERT_EQ(encode_event(line).size(), 20u);
  BridgeDelivery big = reply("doc", "big", "{\"rest\":1}");
  big.member = "items";
  // Three entries come from this one delivery, two pieces and then the reply itself, yet its
  // callback must run just once.
  big.pieces = {"[" + std::string(30, '1') + "]", "[" + std::string(30, '2') + "]"};
  struct Case {
    std::size_t bound;
    std::size_t largest_batch;  // entries
  };
  // Brackets and commas count too. Three lines take 2 + 3 * 20 + 2 = 64 bytes, exactly the first
  // bound, and a fourth would make 85. All six take 2 + 120 + 5 = 127, within 200. At 10 no entry
  // fits, so each goes alone instead of never.
  for (const auto& c : {Case{64, 3}, Case{200, 6}, Case{10, 1}}) {
    SCOPED_TRACE(c.bound);
    // The cases share one fixture, so the last case's batches and callbacks must go before the
    // rounds are counted from zero.
    sent.clear();
    done.clear();
    auto outbox = make(c.bound);
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
      outbox->add(event(line, stream), note("e"));
      expected.push_back(nlohmann::json::parse(encode_event(line)).dump());
    }
    outbox->add(big, note("big"));
    // The reply and its pieces go ahead of the output queued before them.
    expected.insert(expected.begin(),
                    {nlohmann::json::parse(encode_reply_piece(big, big.pieces[0])).dump(),
                     nlohmann::json::parse(encode_reply_piece(big, big.pieces[1])).dump(),
                     nlohmann::json::parse(encode_delivery(big)).dump()});
    std::size_t largest = 0;
    // Seven callbacks mean six lines and one reply. The smallest bound needs nine batches, one per
    // entry, so 20 rounds are enough, and the cap ends the loop if the outbox stalls.
    for (std::size_t round = 0; round < 20 && done.size() < 7; ++round) {
      timers.turn();
      ASSERT_LE(sent.size(), round + 1) << "never a second batch before the first is done";
      if (sent.size() == round + 1) {
        const auto count = entries(round).size();
        largest = std::max(largest, count);
        EXPECT_TRUE(sent[round].batch.text.size() <= c.bound || count == 1)
            << "over the bound only an entry that is larger alone";
        sent[round].finished();
      }
    }
    // Comparing the whole list shows that splitting lost, repeated and reordered nothing.
    EXPECT_EQ(all_entries(), expected);
    EXPECT_EQ(largest, c.largest_batch);
    EXPECT_EQ(done.size(), 7u);
    EXPECT_EQ(std::count(done.begin(), done.end(), "big"), 1);
  }
}

TEST_F(BridgeOutboxTest, ABatchNeverReportedCountsAsDoneAfterTwoSeconds) {
  auto outbox = make();
  outbox->add(event("lost", stream), note("lost"));
  timers.turn();
  ASSERT_EQ(sent.size(), 1u);
  outbox->add(event("next", stream), note("next"));
  timers.turn();
  // One millisecond short of the limit the batch still counts as in flight, so the turn after it
  // sends nothing; the next millisecond completes it.
  timers.advance(1999ms);
  timers.turn();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(done.empty());
  timers.advance(1ms);
  EXPECT_EQ(done, std::vector<std::string>{"lost"});
  timers.turn();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].batch.text, "[" + encode_event("next") + "]");

  // The first batch's completion comes late, and twice: it finishes nothing of the second.
  sent[0].finished();
  sent[0].finished();
  EXPECT_EQ(done, std::vector<std::string>{"lost"});
  // The second batch has its own two seconds, counted from its own sending, and neither the late
  // calls nor the first batch's time shortens them.
  timers.advance(1999ms);
  EXPECT_EQ(done, std::vector<std::string>{"lost"});
  sent[1].finished();
  EXPECT_EQ(done, (std::vector<std::string>{"lost", "next"}));
  // Going well past the limit after a proper completion must not run the callback a second time.
  timers.advance(5000ms);
  EXPECT_EQ(done.size(), 2u);
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(timers.stale_cancels, 0);
}

TEST_F(BridgeOutboxTest, AReplacedDocumentLetsTheNextBatchGoAtOnce) {
  auto outbox = make();
  outbox->add(event("old page", stream), note("old"));
  timers.turn();
  outbox->add(event("new page", stream), note("new"));
  // The page that would have reported the batch is gone, so it counts as done at once, without the
  // two seconds. The line still queued is kept for the new document.
  outbox->document_replaced();
  EXPECT_EQ(done, std::vector<std::string>{"old"});
  timers.turn();
  ASSERT_EQ(sent.size(), 2u);
  sent[0].finished();  // late, from the document that went
  EXPECT_EQ(done, std::vector<std::string>{"old"});
  // The first call completes the batch in flight; the second finds none and must change nothing.
  outbox->document_replaced();
  outbox->document_replaced();
  EXPECT_EQ(done, (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(timers.stale_cancels, 0);
}

TEST_F(BridgeOutboxTest, StoppedAgentOutputIsDroppedWhereverItWaits) {
  auto outbox = make();
  auto other = std::make_shared<std::atomic<bool>>(false);
  outbox->add(event("kept", other), note("kept"));
  outbox->add(event("queued", stream), note("queued"));
  stream->store(true);
  outbox->add(event("late", stream), note("late"));
  // A line added after the stop is dropped inside add(), and its callback runs there. The one
  // queued before the stop is dropped only when the next batch is put together, so its name
  // follows after the turn.
  EXPECT_EQ(done, std::vector<std::string>{"late"});
  timers.turn();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].batch.text, "[" + encode_event("kept") + "]");
  EXPECT_EQ(done, (std::vector<std::string>{"late", "queued"}));
}

TEST_F(BridgeOutboxTest, AGoneOutboxRunsEveryDoneAndIgnoresLateCompletions) {
  auto outbox = make();
  outbox->add(event("in flight", stream), note("in flight"));
  timers.turn();
  outbox->add(event("queued", stream), note("queued"));
  outbox->add(reply("doc", "r"), note("reply"));
  outbox.reset();
  // Destruction runs the callback of the batch in flight and of both waiting deliveries, so nobody
  // is left waiting for one.
  EXPECT_EQ(done.size(), 3u);
  EXPECT_EQ(timers.pending(), 0u) << "no timer left to run into a freed outbox";
  EXPECT_EQ(timers.stale_cancels, 0);
  // The recorded completion outlives the outbox, so calling it must neither reach into the
  // destroyed object nor run a callback again.
  sent[0].finished();
  EXPECT_EQ(done.size(), 3u);
}

}  // namespace
}  // namespace zanfo::shell
