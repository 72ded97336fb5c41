/*
 * Checks how a call is answered, from the Responder that carries the answer up to the Dispatcher
 * that picks who gives it. Answers collects what a responder delivers in a vector, so a missing,
 * second or misplaced answer shows up in a comparison. The Responder tests cover repeated,
 * dropped, moved and cross-thread answers. The Dispatcher tests then send calls either through the
 * manifest to small test modules or, for names without a module prefix, to a handler set by the
 * test. Parsing of channel references is covered last.
 */
#include "shell/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qorv_vantora::shell {
namespace {

// What one responder delivered, in order.
struct Answers {
  struct Answer {
    bool ok;
    std::string payload;
    friend bool operator==(const Answer&, const Answer&) = default;
  };
  std::vector<Answer> got;
  // The callback keeps the address of this object, so an Answers must stay where it is and outlive
  // the responders it hands out. That is why the tests declare it first.
  Responder responder() {
    return Responder([this](bool ok, std::string payload) { got.push_back({ok, std::move(payload)}); });
  }
};

using Answer = Answers::Answer;

TEST(Responder, AnswersOnceWhateverFollows) {
  struct Case {
    const char* name;
    void (*act)(Responder&);
    Answer expected;
  } cases[] = {
      {"resolve, then reject",
       [](Responder& r) {
         r.resolve("1");
         r.reject("late");
       },
       {true, "1"}},
      {"reject, then resolve",
       [](Responder& r) {
         r.reject("no");
         r.resolve("2");
       },
       {false, "no"}},
      {"resolve twice",
       [](Responder& r) {
         r.resolve("null");
         r.resolve("true");
       },
       {true, "null"}},
      {"dropped unanswered", [](Responder&) {}, {false, std::string(kDroppedAnswer)}},
  };
  for (const auto& c : cases) {
    Answers a;
    {
      // The inner block destroys the responder before the comparison. The dropped case gets its
      // answer only then, and the other cases show that destruction adds no second one.
      Responder r = a.responder();
      c.act(r);
    }
    EXPECT_EQ(a.got, std::vector<Answer>{c.expected}) << c.name;
  }
}

TEST(Responder, AMovedFromResponderAnswersNothing) {
  Answers a;
  // The optional lives outside the block, so the moved-from responder is destroyed while the call
  // is still open. Had its resolve or its destructor answered, the check for an empty list would
  // fail.
  std::optional<Responder> target;
  {
    Responder r = a.responder();
    target.emplace(std::move(r));
    r.resolve("\"from the moved-from one\"");  // NOLINT(bugprone-use-after-move): the point of the test
  }
  EXPECT_TRUE(a.got.empty());
  target->resolve("\"kept\"");
  EXPECT_EQ(a.got, (std::vector<Answer>{{true, "\"kept\""}}));
}

TEST(Responder, AssigningOverAnUnansweredResponderRejectsItsCall) {
  Answers first;
  Answers second;
  Responder r = first.responder();
  // The assignment gives up the first call, which is rejected at once and not when r goes out of
  // scope. The second call moves in still open, as the empty list below shows.
  r = second.responder();
  EXPECT_EQ(first.got, (std::vector<Answer>{{false, std::string(kDroppedAnswer)}}));
  EXPECT_TRUE(second.got.empty());
  r.resolve("3");
  EXPECT_EQ(second.got, (std::vector<Answer>{{true, "3"}}));
}

TEST(Responder, MayBeAnsweredOnAnotherThread) {
  Answers a;
  // join() puts the push on the other thread before the read below, so the vector needs no lock.
  std::thread([r = a.responder()]() mutable { r.resolve("\"done\""); }).join();
  EXPECT_EQ(a.got, (std::vector<Answer>{{true, "\"done\""}}));
}

// A module that records what reaches it and answers with the command it saw.
class RecordingModule final : public Module {
 public:
  // The dispatcher owns the module through a unique_ptr, so the records go to a vector that the
  // test keeps and can read. That vector has to outlive the module.
  RecordingModule(std::string name, std::vector<std::string>& seen) : name_(std::move(name)), seen_(seen) {}
  std::string_view name() const override { return name_; }
  void call(std::string_view command, Call call, Responder responder) override {
    // The command arrives without its prefix and module name: "plugin:dialog|open" with {"k":1} is
    // recorded as "open {"k":1}".
    seen_.push_back(std::string(command) + " " + call.args_json);
    responder.resolve("\"" + std::string(command) + "\"");
  }

 private:
  std::string name_;
  std::vector<std::string>& seen_;
};

// Built on first use and shared by the tests after that. If the build fails, the expectation
// reports it and an empty manifest stands in, so that value() is not read from an error.
const acl::Manifest& manifest() {
  static const acl::Manifest m = [] {
    auto built = acl::build_manifest();
    EXPECT_TRUE(built) << built.error().message();
    return built.value_or(acl::Manifest{});
  }();
  return m;
}

Call call_from_main(std::string command, std::string args = "{}") {
  return Call{std::move(command), std::move(args), CallSource{"main", "main", acl::Origin::stored()},
              nullptr};
}

TEST(Dispatcher, RoutesModuleCommandsThroughTheAccessCheck) {
  std::vector<std::string> seen;
  Dispatcher d(manifest());
  d.add(std::make_unique<RecordingModule>("dialog", seen));
  d.add(std::make_unique<RecordingModule>("autostart", seen));

  // The two refusals show the order of the steps: the access check comes first, and "not found" is
  // reached only by a command that passed it.
  struct Case {
    std::string command;
    Answer expected;
  } cases[] = {
      {"plugin:dialog|open", {true, "\"open\""}},
      {"plugin:dialog|message", {true, "\"message\""}},
      // Not granted to the page, though the module is there: only the native side uses it.
      {"plugin:autostart|enable", {false, "Command plugin:autostart|enable not allowed by ACL"}},
      // Granted, but no module of that name is registered.
      {"plugin:opener|open_url", {false, "Command plugin:opener|open_url not found"}},
      // Names the manifest does not know at all.
      {"plugin:dialog|Open", {false, "Command plugin:dialog|Open not allowed by ACL"}},
      {"plugin:dialog", {false, "Command plugin:dialog not allowed by ACL"}},
      {"plugin:nothing|here", {false, "Command plugin:nothing|here not allowed by ACL"}},
      {"plugin:dialog|open|x", {false, "Command plugin:dialog|open|x not allowed by ACL"}},
  };
  for (const auto& c : cases) {
    Answers a;
    d.dispatch(call_from_main(c.command, R"({"k":1})"), a.responder());
    EXPECT_EQ(a.got, std::vector<Answer>{c.expected}) << c.command;
  }
  // Only the two granted calls got through. The autostart module is registered too but recorded
  // nothing, so its call was refused before reaching it.
  EXPECT_EQ(seen, (std::vector<std::string>{"open {\"k\":1}", "message {\"k\":1}"}));
}

TEST(Dispatcher, RefusesModuleCommandsFromAnotherWindowOrAForeignPage) {
  std::vector<std::string> seen;
  Dispatcher d(manifest());
  d.add(std::make_unique<RecordingModule>("dialog", seen));
  // Each source differs from the accepted one in a single respect, the window or the origin, so
  // each is shown to be enough for a refusal.
  const CallSource sources[] = {
      {"other", "other", acl::Origin::stored()},
      {"main", "main", acl::Origin::remote("http://127.0.0.1:8080/")},
  };
  for (const auto& source : sources) {
    Answers a;
    d.dispatch(Call{"plugin:dialog|open", "{}", source, nullptr}, a.responder());
    EXPECT_EQ(a.got, (std::vector<Answer>{{false, "Command plugin:dialog|open not allowed by ACL"}}))
        << source.window << " " << source.origin.url;
  }
  EXPECT_TRUE(seen.empty());
}

TEST(Dispatcher, OwnCommandsSkipTheManifest) {
  Answers without;
  Dispatcher d(manifest());
  d.dispatch(call_from_main("get_status"), without.responder());
  EXPECT_EQ(without.got, (std::vector<Answer>{{false, "Command get_status not found"}}));

  // Only a foreign page could be refused by the manifest; own commands are not held against it.
  std::vector<std::string> own_seen;
  // The same dispatcher now has a handler, so the change from "not found" to an answer comes from
  // this call alone.
  d.set_own_commands([&](Call call, Responder r) {
    own_seen.push_back(call.command);
    r.resolve("null");
  });
  Answers with;
  d.dispatch(Call{"get_status", "{}", {"main", "main", acl::Origin::remote("http://x/")}, nullptr},
             with.responder());
  EXPECT_EQ(with.got, (std::vector<Answer>{{true, "null"}}));
  EXPECT_EQ(own_seen, std::vector<std::string>{"get_status"});
}

TEST(Dispatcher, AModuleThatDropsItsResponderStillAnswers) {
  class Dropping final : public Module {
   public:
    std::string_view name() const override { return "dialog"; }
    // The responder is taken by value and destroyed unanswered, and that destruction is what sends
    // the rejection expected below.
    void call(std::string_view, Call, Responder) override {}
  };
  Dispatcher d(manifest());
  d.add(std::make_unique<Dropping>());
  Answers a;
  d.dispatch(call_from_main("plugin:dialog|open"), a.responder());
  EXPECT_EQ(a.got, (std::vector<Answer>{{false, std::string(kDroppedAnswer)}}));
}

TEST(ChannelRef, ParsesOnlyWellFormedReferences) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> id;
  } cases[] = {
      {"__CHANNEL__:0", 0},
      {"__CHANNEL__:4711", 4711},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:1x", std::nullopt},
      {"__channel__:1", std::nullopt},
      {" __CHANNEL__:1", std::nullopt},
      {"__CHANNEL__:9999999999999999", std::nullopt},  // beyond what a page's counter reaches
  };
  // The comparison is between optionals, so id 0 stays distinct from a refusal. The sixteen nines
  // fit in a uint64_t, so they are refused by a limit of the parser's own and not by overflow.
  for (const auto& c : cases) EXPECT_EQ(parse_channel_ref(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace qorv_vantora::shell
