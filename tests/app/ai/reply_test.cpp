// Each provider's output read into a reply, the error classification, and
// the user's message of every code.
#include <gtest/gtest.h>

#include "app/ai/reply.h"

namespace brenvik {
namespace {

// One expectation serves both outcomes: text_or_code is the reply's text when ok is true and its
// error code when ok is false. The message counts only for a failure, so successful rows leave it
// empty.
struct Expect {
    bool ok;
    std::string_view text_or_code;
    std::string_view message;
};

// Compares a reply with its row and also requires the other side to be empty: a success carries no
// code and a failure carries no text, so a caller can't mistake half an answer for a result. The
// message of a successful reply is not looked at. The label says which row of a table failed.
void check(const Ai_Reply& r, const Expect& e, std::string_view what) {
    EXPECT_EQ(r.ok, e.ok) << what;
    if (e.ok) {
        EXPECT_EQ(r.text, e.text_or_code) << what;
        EXPECT_TRUE(r.code.empty()) << what;
    } else {
        EXPECT_EQ(r.code, e.text_or_code) << what;
        EXPECT_EQ(r.message, e.message) << what;
        EXPECT_TRUE(r.text.empty()) << what;
    }
}

// In the raw string the \n is a JSON escape of two characters, so the event stays on one line of
// the stream. Once parsed it is a real line break, which is why the rows expect "Fix the parser"
// with a break at its end.
constexpr std::string_view kAgent = R"({"type":"item.completed","item":{"type":"agent_message","text":"Fix the parser\n"}})";
constexpr std::string_view kDone = R"({"type":"turn.completed","usage":{}})";

TEST(AiCodexReply, EventStreams) {
    // Owned strings, because the rows build their streams with +, which needs a std::string on one
    // side.
    std::string agent(kAgent), done(kDone);
    struct Case {
        std::string out;
        std::string_view err;
        Expect want;
    } cases[] = {
        // An error event without a failed turn does not spoil the answer.
        {R"({"type":"error","message":"reconnecting"})" "\n" + agent + "\n" + done + "\n", "", {true, "Fix the parser\n", ""}},
        // CR LF, garbage, non-objects and a last line without a break.
        {"starting\r\n[1,2]\r\n" + agent + "\r\n" + done, "", {true, "Fix the parser\n", ""}},
        // A later agent message replaces an earlier one.
        {agent + "\n" + R"({"type":"item.completed","item":{"type":"agent_message","text":"Second"}})" "\n" + done,
         "", {true, "Second", ""}},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"  \n"}})" "\n" + done, "",
         {false, "failed", ""}},
        {agent + "\n", "", {false, "failed", ""}},  // no turn.completed
        {R"({"type":"item.completed","item":{"type":"reasoning","text":"x"}})" "\n" + done, "boom\n",
         {false, "failed", "boom\n"}},
        {R"({"type":"turn.failed","error":{"message":"Context window exceeded"}})" "\n", "",
         {false, "too_large", "Context window exceeded"}},
        {R"({"type":"turn.failed","error":"flat"})" "\n" + agent + "\n" + done, "",
         {false, "failed", ""}},
        // The first text that matches decides, before the needle order.
        {R"({"type":"turn.failed","error":{"message":"Quota exceeded"}})" "\n", "Not logged in",
         {false, "rate_limited", "Quota exceeded"}},
        {R"({"type":"error","message":"unexpected status 401 Unauthorized"})" "\n", "",
         {false, "not_signed_in", "unexpected status 401 Unauthorized"}},
        {"", "error: unexpected argument '--ephemeral' found\n",
         {false, "cli_version", "error: unexpected argument '--ephemeral' found\n"}},
    };
    // A turn.failed event settles the outcome even when an answer and turn.completed follow it, as
    // the "flat" row shows. Its error there is a string and not an object, so no message can be
    // read from it and the reply keeps an empty one.
    for (const Case& c : cases) check(_ai_codex_reply(c.out, c.err), c.want, c.out);
}

TEST(AiClaudeReply, ResultObjectsArraysAndLineScan) {
    struct Case {
        std::string_view out, err;
        Expect want;
    } cases[] = {
        {R"({"type":"result","subtype":"success","is_error":false,"result":" Add a cache\n"})", "",
         {true, " Add a cache\n", ""}},
        {R"([{"type":"system"},{"type":"result","is_error":true,"result":"Prompt Is Too Long"},{"type":"x"}])", "",
         {false, "too_large", "Prompt Is Too Long"}},
        {"loading…\nwarming up\n" R"({"type":"result","result":"Tidy"})" "\n", "", {true, "Tidy", ""}},
        {"log\n" R"([{"type":"result","result":"From array"}])", "", {true, "From array", ""}},
        // "is_error" counts only as the JSON value true.
        {R"({"result":"Keep","is_error":"true"})", "", {true, "Keep", ""}},
        {R"({"type":"result","is_error":true,"result":"","errors":["","Invalid API key · Please run /login"]})", "",
         {false, "not_signed_in", "Invalid API key · Please run /login"}},
        {R"({"type":"result","subtype":"error_max_turns","result":""})", "", {false, "failed", "error_max_turns"}},
        {R"({"type":"result","subtype":"success","result":"  "})", "", {false, "failed", ""}},
        // Parses, but holds no result: no line scan, stderr then stdout.
        {R"({"type":"system"})", "", {false, "failed", R"({"type":"system"})"}},
        {"<html>bad gateway</html>", "", {false, "failed", "<html>bad gateway</html>"}},
        {"", "Error: selected model (opus-9) is not available\n",
         {false, "bad_model", "Error: selected model (opus-9) is not available\n"}},
    };
    // A blank result is a failure even when the subtype says success. The message then comes from
    // the errors list, or from the subtype if that names an error, as with error_max_turns; the
    // subtype "success" is not shown as a message.
    for (const Case& c : cases) check(_ai_claude_reply(c.out, c.err), c.want, c.out);

    // The empty string and the number 7 are skipped without leaving a stray separator, so four
    // entries give "a; b". The subtype stays out because the list itself yields text.
    Json joined = json_parse(R"({"errors":["a","",7,"b"],"subtype":"ignored"})");
    EXPECT_EQ(_ai_claude_errors(joined), "a; b");
}

TEST(AiDeviceReply, ReadsItsOwnJson) {
    // Spaces around the object don't stop it from being read.
    Ai_Reply r = _ai_device_reply(R"(  {"ok":true,"text":"Hello","status":"done"}  )", true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Hello");
    EXPECT_EQ(r.status, "done");
    r = _ai_device_reply(R"({"ok":false,"code":"guardrail","message":"no"})", true);
    EXPECT_EQ(r.code, "guardrail");
    // The code alone picks the sentence here; the reply's own message "no" is not shown.
    EXPECT_EQ(_ai_error_text(r, Ai_Provider::Device), "Apple Intelligence declined to answer");
    // False as the second argument outweighs "ok":true in the JSON: the reply fails, and the text
    // "x" must not show up in it.
    check(_ai_device_reply(R"({"ok":true,"text":"x"})", false), {false, "failed", ""}, "not ok");
    check(_ai_device_reply("not json", true), {false, "failed", ""}, "not json");
}

TEST(AiErrorText, EveryCodesMessage) {
    std::string prose = "a";
    for (int i = 0; i < 100; ++i) prose += "é";  // 201 bytes; byte 160 is inside a character
    std::string cut = "a";
    // The expected cut: 1 + 79 * 2 = 159 bytes. An 80th two-byte character would end at 161, past
    // the limit of 160, so it is dropped whole instead of being split into invalid UTF-8.
    for (int i = 0; i < 79; ++i) cut += "é";
    struct Case {
        std::string_view code, message;
        Ai_Provider provider;
        std::string want;
    } cases[] = {
        {"timeout", "", Ai_Provider::Claude, "Claude took too long to answer"},
        {"unavailable", "", Ai_Provider::Device, "Apple Intelligence is not available"},
        {"unavailable", "Turn it on in System Settings", Ai_Provider::Device, "Turn it on in System Settings"},
        {"too_large", "x", Ai_Provider::Codex, "This is too large for Codex"},
        {"rate_limited", "", Ai_Provider::Claude, "Claude is busy or over its usage limit. Try again later"},
        {"unsupported_locale", "", Ai_Provider::Device, "Apple Intelligence does not support this language"},
        {"guardrail", "", Ai_Provider::Device, "Apple Intelligence declined to answer"},
        {"bad_model", "", Ai_Provider::Codex, "Codex does not accept the model set in Settings"},
        {"cli_version", "", Ai_Provider::Claude, "This version of claude is not supported. Update it and try again"},
        {"cli_version", "", Ai_Provider::Codex, "This version of codex is not supported. Update it and try again"},
        {"not_signed_in", "", Ai_Provider::Codex, "Run “codex login” in a terminal to sign in"},
        {"not_signed_in", "", Ai_Provider::Claude, "Run “claude” in a terminal to sign in"},
        {"not_signed_in", "", Ai_Provider::Device, "Run “claude” in a terminal to sign in"},
        {"failed", "", Ai_Provider::Codex, "Codex could not generate a result"},
        {"failed", " \n\r\n  disk full  \r\nmore", Ai_Provider::Claude, "Claude could not generate a result: disk full"},
        {"failed", prose, Ai_Provider::Claude, "Claude could not generate a result: " + cut + "…"},
        {"something_new", "detail", Ai_Provider::Device, "Apple Intelligence could not generate a result"},
    };
    // The reply's message reaches the user under two codes in this table: "unavailable", where it
    // replaces the default sentence, and "failed", where its first line that isn't blank is added,
    // trimmed. An unknown code reads like "failed" but drops the detail.
    for (const Case& c : cases) {
        Ai_Reply r;
        r.code = std::string(c.code);
        r.message = std::string(c.message);
        EXPECT_EQ(_ai_error_text(r, c.provider), c.want) << c.code;
    }
    // Exactly 160 bytes is still within the limit, so nothing is cut and no ellipsis is added.
    EXPECT_EQ(_ai_first_line(std::string(160, 'x')), std::string(160, 'x'));
    EXPECT_EQ(_ai_first_line(" \n\t\n"), "");
}

TEST(AiClassify, NeedleOrderAndFallback) {
    // No needle matches in these texts, so the code falls back to "failed" and the message is the
    // first text that isn't blank; the empty and whitespace entries before it are passed over.
    std::string_view none[] = {"", "  \n", "first real text", "second"};
    Ai_Reply r = _ai_classify_error(none);
    EXPECT_EQ(r.code, "failed");
    EXPECT_EQ(r.message, "first real text");
    // Within one text the sign-in needles come first.
    std::string_view both[] = {"Rate limit reached; authentication expired"};
    // "Rate limit" stands earlier in the string, yet the sign-in code wins: the order of the
    // needles decides within a text, not the position of the match.
    EXPECT_EQ(_ai_classify_error(both).code, "not_signed_in");
    std::string_view empty[] = {"", ""};
    EXPECT_EQ(_ai_classify_error(empty).message, "");
    // An empty needle list matches nothing, not everything.
    EXPECT_FALSE(_ai_contains_any("anything", {}));
}

}  // namespace
}  // namespace brenvik
