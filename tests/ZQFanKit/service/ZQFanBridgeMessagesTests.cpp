// The bridge's wire format: what decodes, what does not, and what a peer's bytes mean.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "ZQBase64.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanBridgeTestSupport.h"
#include "ZQHostileInput.h"

namespace {

// The length comes from the view and not from a terminating zero, so any byte, such as the \xff
// used below, passes through unchanged.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A report as a fan application of this system writes it: one fan, one sensor, mode manual, helper enabled.
constexpr std::string_view reportBase64 =
    "eyJzbmFwc2hvdCI6eyJmYW5zIjpbeyJpZCI6MCwibmFtZSI6IumjjuaJhyAxIiwicnBtIjoyMzk4LjUsIm1pbmltdW0iOjEyMDAsIm1heGlt"
    "dW0iOjYwMDAsInRhcmdldCI6MjQwMCwibWFudWFsIjp0cnVlfV0sInRlbXBlcmF0dXJlcyI6W3siaWQiOiJUQzBQIiwibmFtZSI6IkNQVSDC"
    "tyBUQzBQIiwiZ3JvdXAiOiJjcHUiLCJjZWxzaXVzIjo1Mi4yNX1dLCJmYW5Db3VudCI6MSwidXB0aW1lIjo4NjQwMC41LCJzYW1wbGVkQXQi"
    "OjczNjI1NzYwMC4xMjV9LCJtb2RlIjoibWFudWFsIiwiaGVscGVyU3RhdHVzIjoxfQ==";

constexpr std::string_view reportSnapshot =
    R"({"fans":[{"id":0,"name":"风扇 1","manual":false}],"temperatures":[],"uptime":5,"sampledAt":736257600.125})";

// The members must start with their own comma, since they follow the snapshot directly:
// `,"mode":"custom"` gives `{"snapshot":{...},"mode":"custom"}`. The closing brace is added here.
std::string reportWith(std::string_view members) {
  return "{\"snapshot\":" + std::string(reportSnapshot) + std::string(members) + "}";
}

}  // namespace

TEST(BridgeMessages, RequestsDecodeOnlyWhenWhole) {
  struct Case {
    std::string_view json;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"operation":"report"})", true},
      {R"({"operation":"heartbeat","mystery":[1,2]})", true},         // unknown members are ignored
      {R"({"operation":"controlService","enabled":null})", true},     // decodes without "enabled"
      {R"({"operation":"status"})", false},                           // not an operation
      {R"({"operation":"Report"})", false},                           // names are case-sensitive
      {R"({"data":"e30="})", false},                                  // no operation
      {R"({"operation":7})", false},
      {R"({"operation":"controlService","enabled":"yes"})", false},   // wrong type
      {R"({"operation":"apply","data":"not base64!"})", false},
      {R"({"operation":"apply","data":"e30"})", false},               // Base64 without its padding
      {R"({"operation":"report","operation":"apply"})", false},       // a member twice
      {R"(["report"])", false},
      {"report", false},
      {"{\"operation\":\"report\",\"x\":\"\xff\"}", false},           // not UTF-8
  };
  for (const auto& c : cases) {
    // Only ZQDecodingError counts as a refusal. An exception of another type is not caught here
    // and fails the test.
    bool decoded = true;
    try {
      ZQFanBridgeRequest::decode(bytes(c.json));
    } catch (const ZQDecodingError&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, c.decodes) << c.json;
  }
  const auto request = ZQFanBridgeRequest::decode(bytes(R"({"operation":"controlService","enabled":null})"));
  EXPECT_EQ(request.operation, ZQFanBridgeOperation::controlService);
  // This asks whether the optional holds a value, not what the value is: an `enabled` decoded as
  // false would fail here too.
  EXPECT_FALSE(request.enabled);
}

TEST(BridgeMessages, RequestsCarryOnlyTheirOwnMembers) {
  // The exact text is compared, so an unset member has to be left out and not written as null.
  EXPECT_EQ(text(ZQFanBridgeRequest{ZQFanBridgeOperation::heartbeat, {}, {}}.encoded()), R"({"operation":"heartbeat"})");
  // Here `enabled` is set to false, which must be written out and not dropped as if it were unset.
  const ZQFanBridgeRequest control{ZQFanBridgeOperation::controlService, std::nullopt, false};
  // Both sides are parsed first, so the order of the members does not matter.
  EXPECT_EQ(ZQJSON::parse(text(control.encoded())), ZQJSON::parse(R"({"operation":"controlService","enabled":false})"));
  // The apply payload travels as padded standard Base64 and comes back byte for byte.
  const ZQFanControlRequest command{ZQFanMode::manual, {{0, 60}, {1, 55.5}}, ZQFanCurve{}};
  const std::string json = ZQJSON::dump(command.toJSON());
  const ZQFanBridgeRequest apply{ZQFanBridgeOperation::apply, bytes(json), std::nullopt};
  const auto wire = ZQJSON::parse(text(apply.encoded()));
  EXPECT_EQ(wire["data"], ZQBase64Encode(bytes(json)));
  EXPECT_EQ(ZQFanBridgeRequest::decode(apply.encoded()), apply);
  // Each operation must survive the way to its wire name and back, so a name changed in one
  // direction only fails here.
  for (const auto operation : {ZQFanBridgeOperation::report, ZQFanBridgeOperation::apply, ZQFanBridgeOperation::restore,
                               ZQFanBridgeOperation::heartbeat, ZQFanBridgeOperation::controlService})
    EXPECT_EQ(ZQFanBridgeOperationFromRawValue(rawValue(operation)), operation);
}

TEST(BridgeMessages, ResponsesReadAbsentAndNullAlike) {
  EXPECT_EQ(ZQFanBridgeResponse::decode(bytes("{}")), ZQFanBridgeResponse{});
  EXPECT_EQ(ZQFanBridgeResponse::decode(bytes(R"({"error":null,"mode":null,"data":null})")), ZQFanBridgeResponse{});
  // With nothing set, the encoder writes an empty object, the same text that decodes to an empty
  // response above.
  EXPECT_EQ(text(ZQFanBridgeResponse{}.encoded()), "{}");
  // The mode is any text; an error text may arrive in any valid JSON spelling.
  const auto response = ZQFanBridgeResponse::decode(bytes(R"({"mode":"turbo","error":"A\/B \u98ce\u6247"})"));
  EXPECT_EQ(response.mode, "turbo");
  EXPECT_EQ(response.error, "A/B 风扇");
  // Data and error may stand in the same response; neither displaces the other.
  const ZQFanBridgeResponse withData{bytes("{\"x\":1}"), std::nullopt, "风扇控制连接中断"};
  EXPECT_EQ(ZQFanBridgeResponse::decode(withData.encoded()), withData);
  const ZQFanBridgeResponse told{std::nullopt, "system", std::nullopt, "silence"};
  EXPECT_EQ(text(told.encoded()), R"({"mode":"system","ownershipEnded":"silence"})");
  EXPECT_EQ(ZQFanBridgeResponse::decode(told.encoded()), told);
  // A null member reads as absent, but a document that is null as a whole is refused, as is an
  // empty one. A member of the wrong type spoils the whole response, including `ownershipEnded`,
  // which holds a text and not a flag.
  for (const auto* json : {R"({"mode":1})", R"({"data":"***"})", R"({"ownershipEnded":true})", "null", ""})
    EXPECT_THROW(ZQFanBridgeResponse::decode(bytes(json)), ZQDecodingError) << json;
}

TEST(BridgeMessages, AReportFromTheWireMeansWhatItSays) {
  const auto report = ZQFanBridgeReport::fromJSON(*ZQBase64Decode(reportBase64));
  EXPECT_EQ(report.mode(), ZQFanMode::manual);
  EXPECT_EQ(report.helperStatus(), 1);
  EXPECT_FALSE(report.error());
  // An ASSERT, because the next lines read the first fan.
  ASSERT_EQ(report.snapshot().fans.size(), 1u);
  EXPECT_EQ(report.snapshot().fans[0].name, "风扇 1");
  EXPECT_EQ(report.snapshot().fans[0].rpm, 2398.5);
  EXPECT_EQ(report.snapshot().temperatures.at(0).group, ZQThermalGroup::cpu);
  EXPECT_EQ(report.snapshot().fanCount, 1);
  // 2024-05-01T12:00:00.125Z
  EXPECT_EQ(report.snapshot().sampledAt.unixSeconds(), 1714564800.125);
}

TEST(BridgeMessages, AReportDecodesWholeOrNotAtAll) {
  struct Case {
    std::string json;
    bool decodes;
  };
  // The snapshot, mode and status are required, while an error may be null. The mode must be one
  // the report knows, unlike in a response, where "turbo" passes as plain text; the status may be
  // any whole number, even -1 or 7.
  const Case cases[] = {
      {reportWith(R"(,"mode":"custom","helperStatus":0)"), true},
      {reportWith(R"(,"mode":"custom","helperStatus":7)"), true},           // any status is passed on
      {reportWith(R"(,"mode":"custom","helperStatus":-1,"error":null)"), true},
      {reportWith(R"(,"mode":"custom")"), false},                             // no status
      {reportWith(R"(,"mode":"custom","helperStatus":1.5)"), false},
      {reportWith(R"(,"mode":"custom","helperStatus":"1")"), false},
      {reportWith(R"(,"mode":"turbo","helperStatus":1)"), false},            // not a mode
      {reportWith(R"(,"helperStatus":1)"), false},
      {R"({"mode":"system","helperStatus":1})", false},                      // no snapshot
      {reportWith(R"(,"mode":"custom","helperStatus":1e400)"), false},       // overflows to infinity
  };
  for (const auto& c : cases) {
    bool decoded = true;
    try {
      const auto report = ZQFanBridgeReport::fromJSON(bytes(c.json));
      // Picks out the one row with status 7 by its text, to check that the number arrives
      // unchanged and is not replaced by a known status.
      if (c.json.find("helperStatus\":7") != std::string::npos) {
        EXPECT_EQ(report.helperStatus(), 7);
      }
    } catch (const ZQDecodingError&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, c.decodes) << c.json;
  }
}

TEST(BridgeMessages, AReportRoundTripsAndRefusesNumbersThatAreNotFinite) {
  ZQFanSnapshot snapshot;
  // Values that are easily damaged on the way: names outside ASCII, fractions, and below an error
  // text with quotes that need escaping.
  snapshot.fans = {ZQFanReading{3, "左风扇", 1234.5, 1200, 6000, 2000, true}};
  snapshot.temperatures = {ZQTemperatureReading{"TG0P", "GPU · TG0P", ZQThermalGroup::gpu, 61.75}};
  snapshot.fanCount = 1;
  snapshot.uptime = 42.25;
  // Seven decimals on a nine-digit number need nearly the full precision of a double, so a writer
  // that rounds to fewer digits would change the time.
  snapshot.sampledAt = ZQDate{736257600.1234567};
  snapshot.error = "风扇数据暂时不可用，已停止接管。";
  const ZQFanBridgeReport report(snapshot, ZQFanMode::custom, "正在交还系统调速：超时 \"x\"", 2);
  const auto back = ZQFanBridgeReport::fromJSON(report.toJSON());
  EXPECT_EQ(back, report);
  EXPECT_EQ(back.snapshot().sampledAt, snapshot.sampledAt) << "the sample time keeps every bit";

  // JSON has no notation for NaN or infinity, so encoding must throw instead of writing text that
  // no peer could read.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    ZQFanSnapshot broken = snapshot;
    broken.fans[0].rpm = bad;
    EXPECT_THROW(ZQFanBridgeReport(broken, ZQFanMode::system, std::nullopt, 1).toJSON(), ZQEncodingError);
    // Restores the good rpm, so that the uptime is the only bad number in the second attempt.
    broken = snapshot;
    // The minus sign adds negative infinity to the values tried; a negated NaN is still a NaN.
    broken.uptime = -bad;
    EXPECT_THROW(ZQFanBridgeReport(broken, ZQFanMode::system, std::nullopt, 1).toJSON(), ZQEncodingError);
  }
}

TEST(BridgeMessages, TheSocketIsTheUsersOwn) {
  // Must exist before the path is asked for: the expected socket lies inside this folder.
  ZQBridgeTest::RuntimeFolder runtime;
  // The effective user's number is part of the file name, so two users have different socket
  // names.
  EXPECT_EQ(ZQFanBridgeSocketPath(), runtime.path() / ("ZQ-Ventora-bridge-" + std::to_string(::geteuid()) + ".socket"));
}

TEST(BridgeMessages, TheConnectURLNamesTheHostWhateverItsPathHolds) {
  // Each odd character would mean something else in a URL if left as it is: & starts another query
  // member, # a fragment and % an escape.
  const std::filesystem::path awkward = "/Users/zoë/My Apps/A&B+C #1 100%.app";
  const auto url = ZQFanBridgeConnectURL(awkward);
  ASSERT_TRUE(url);
  // The ë becomes its two UTF-8 bytes, %C3%AB, a space becomes %20 and the percent sign itself
  // %25, while the slashes stay as they are.
  EXPECT_EQ(*url, "ventora://perch-connect?host=/Users/zo%C3%AB/My%20Apps/A%26B%2BC%20%231%20100%25.app");
  EXPECT_EQ(ZQFanBridgeHostFromConnectURL(*url), awkward);
  // An empty path names no host, so there is no URL at all.
  EXPECT_FALSE(ZQFanBridgeConnectURL(""));

  // Each URL departs from the good form in one way: an empty, doubled or misnamed host member, a
  // fragment, a broken escape, a zero byte, a bare space, or an extra path, port, authority or
  // scheme that does not match.
  for (const std::string_view refused :
       {"ventora://perch-connect?host=", "ventora://perch-connect?host=/a&host=/b", "ventora://perch-connect?host=/a#x",
        "ventora://perch-connect?host=/a%2", "ventora://perch-connect?host=/a%zz", "ventora://perch-connect?host=/a%00b",
        "ventora://perch-connect?host=/a b", "ventora://perch-connect/path?host=/a", "ventora://elsewhere?host=/a",
        "other://perch-connect?host=/a", "ventora://perch-connect:80?host=/a", "ventora://perch-connect?other=/a"})
    EXPECT_FALSE(ZQFanBridgeHostFromConnectURL(refused)) << refused;
}

TEST(BridgeMessages, DeepDocumentsAreRefusedWhereverTheyNest) {
  std::vector<ZQTest::HostileDocument> documents = ZQTest::hostileJSONDocuments();
  // Unknown members are normally ignored, so without its nesting this request would decode. The
  // depth alone must cause the refusal, even inside a member nobody reads.
  documents.push_back({"deep inside a request", R"({"operation":"report","mystery":)" + ZQTest::nestedJSONArrays(200000) + "}"});
  documents.push_back({"deep inside a report", reportWith(R"(,"mode":"custom","helperStatus":1,"x":)" + ZQTest::nestedJSONObjects(200000))});
  // Each document goes to both decoders, and each must answer with its ordinary decoding error; a
  // parser that recursed without a limit could run out of stack at 200000 levels.
  for (const auto& [name, json] : documents) {
    EXPECT_THROW(ZQFanBridgeRequest::decode(bytes(json)), ZQDecodingError) << name;
    EXPECT_THROW(ZQFanBridgeReport::fromJSON(bytes(json)), ZQDecodingError) << name;
  }
}
