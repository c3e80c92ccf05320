// Request serialisation: default headers, applied request properties, query strings and form,
// JSON and property-list bodies, coding and copying, and hostile parameters.

#include "net/HKURLRequestSerialization.h"
#include "foundation/FoundationTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/NSBundle.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSKeyedArchiver.h"
#include "foundation/NSLocale.h"
#include "foundation/NSPropertyListSerialization.h"
#include "tests/support/TestSupport.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"

namespace {

std::string urlOf(const Ref<NSURLRequest>& request) {
    return request && request->URL() ? request->URL()->absoluteString() : std::string("(none)");
}

std::string bodyOf(const Ref<NSURLRequest>& request) {
    return request && request->HTTPBody() ? request->HTTPBody()->toString() : std::string();
}

class RequestSerializerTest : public ::testing::Test {
  protected:
    Ref<HKHTTPRequestSerializer> serializer = HKHTTPRequestSerializer::serializer();
};

// ---- query strings -------------------------------------------------------------------------------

TEST(QueryString, FlattensNestedValuesInKeyOrder) {
    Dictionary parameters{
        {"b", "x y"}, {"a", Dictionary{{"n", 1}, {"m", Array{1, 2}}}}, {"c", Value::null()}};
    EXPECT_EQ(HKPercentEscapedQueryString(parameters, NSUTF8StringEncoding),
              "a[m][]=1&a[m][]=2&a[n]=1&b=x%20y&c");
}

TEST(QueryString, KeysSortByTheirTextUpperCaseFirst) {
    Dictionary parameters{{"b", 1}, {"B", 2}, {"a", 3}};
    EXPECT_EQ(HKPercentEscapedQueryString(parameters, NSUTF8StringEncoding), "B=2&a=3&b=1");
}

TEST(QueryString, ValuesKeepOnlyUnreservedCharacters) {
    Dictionary parameters{{"v", "aZ09-._~:/?&=;+!@#$()',*[] %\"<>"}};
    EXPECT_EQ(HKPercentEscapedQueryString(parameters, NSUTF8StringEncoding),
              "v=aZ09-._~%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A%5B%5D%20%25%22%3C%3E");
}

TEST(QueryString, FieldNamesKeepBrackets) {
    EXPECT_EQ(HKEscapedQueryFieldName("a[b].c d&", NSUTF8StringEncoding), "a[b].c%20d%26");
}

TEST(QueryString, NonASCIIIsEscapedAsUTF8Bytes) {
    EXPECT_EQ(HKPercentEscapedQueryString(Dictionary{{"k", "中"}}, NSUTF8StringEncoding), "k=%E4%B8%AD");
}

TEST(QueryString, OtherEncodingsEscapeTheirOwnBytes) {
    EXPECT_EQ(HKPercentEscapedQueryString(Dictionary{{"k", "é"}}, NSISOLatin1StringEncoding), "k=%E9");
}

TEST(QueryString, NumbersAndBooleansUseTheirText) {
    Dictionary parameters{{"f", 1.5}, {"i", -3}, {"t", true}};
    EXPECT_EQ(HKPercentEscapedQueryString(parameters, NSUTF8StringEncoding), "f=1.5&i=-3&t=1");
}

TEST(QueryString, PairsExposeFieldAndValue) {
    auto pairs = HKFlattenedQueryPairs(Value(), Dictionary{{"a", Array{Dictionary{{"x", 1}}}}});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0]->field().stringValue(), "a[][x]");
    EXPECT_EQ(pairs[0]->value().intValue(), 1);
    EXPECT_EQ(
        make<HKQueryStringPair>(Value("k"), Value())->URLEncodedStringValueWithEncoding(NSUTF8StringEncoding),
        "k");
}

TEST(QueryString, DeepAndHostileParametersDoNotCrash) {
    // A deeply nested value and keys full of separators, quotes and controls.
    Value deep = "leaf";
    for (int i = 0; i < 200; ++i) deep = Dictionary{{"k" + std::to_string(i % 3), deep}};
    Dictionary parameters{{"deep", deep},
                          {std::string("\0\r\n&=[]\"", 8), std::string("\xff\xfe", 2)},
                          {"", ""},
                          {"arr", Array{Value::null(), Array{}, Dictionary{}}}};
    std::string query = HKPercentEscapedQueryString(parameters, NSUTF8StringEncoding);
    EXPECT_EQ(query.find('\r'), std::string::npos);
    EXPECT_EQ(query.find('\n'), std::string::npos);
    EXPECT_EQ(query.find('"'), std::string::npos);
}

TEST(QueryString, FuzzedKeysAndValuesNeverLeakRawBytes) {
    std::string seed = "name=value&a[b]=c d&x=%41中";
    for (unsigned i = 0; i < 300; ++i) {
        std::string key = testsupport::mutate(seed, i);
        std::string value = testsupport::mutate(seed, i + 1000);
        std::string query = HKPercentEscapedQueryString(Dictionary{{key, value}}, NSUTF8StringEncoding);
        for (unsigned char c : query) {
            EXPECT_TRUE(c > 32 && c < 127 && c != '"' && c != '<' && c != '>') << "byte " << int(c);
        }
    }
}

// ---- placing parameters ----------------------------------------------------------------------------

TEST_F(RequestSerializerTest, GetWithEmptyParametersAppendsABareQuestionMark) {
    auto request = serializer->requestWithMethod("GET", "http://example.test/p", Dictionary());
    EXPECT_EQ(urlOf(request), "http://example.test/p?");
    request = serializer->requestWithMethod("GET", "http://example.test/p?a=1", Dictionary());
    EXPECT_EQ(urlOf(request), "http://example.test/p?a=1&");
}

TEST_F(RequestSerializerTest, GetAppendsToAnExistingQuery) {
    auto request = serializer->requestWithMethod("GET", "http://example.test/p?a=1", Dictionary{{"b", 2}});
    EXPECT_EQ(urlOf(request), "http://example.test/p?a=1&b=2");
    EXPECT_FALSE(request->HTTPBody().has_value());
}

TEST_F(RequestSerializerTest, MethodIsComparedUpperCased) {
    auto request = serializer->requestWithMethod("get", "http://example.test/p", Dictionary{{"b", 2}});
    EXPECT_EQ(urlOf(request), "http://example.test/p?b=2");
    request = serializer->requestWithMethod("delete", "http://example.test/p", Dictionary{{"b", 2}});
    EXPECT_EQ(urlOf(request), "http://example.test/p?b=2");
}

TEST_F(RequestSerializerTest, NoParametersLeavesURLAndBodyAlone) {
    auto request = serializer->requestWithMethod("POST", "http://example.test/p", Value());
    EXPECT_EQ(urlOf(request), "http://example.test/p");
    EXPECT_FALSE(request->HTTPBody().has_value());
    EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Type").has_value());
}

TEST_F(RequestSerializerTest, PostWithEmptyParametersGetsAnEmptyFormBody) {
    auto request = serializer->requestWithMethod("POST", "http://example.test/p", Dictionary());
    ASSERT_TRUE(request->HTTPBody().has_value());
    EXPECT_TRUE(request->HTTPBody()->empty());
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(RequestSerializerTest, RequestHeadersWinOverDefaults) {
    auto base = make<NSMutableURLRequest>(NSURL::URLWithString("http://example.test/p"));
    base->setHTTPMethod("POST");
    base->setValue(std::string("fr"), "accept-language");
    base->setValue(std::string("text/plain"), "Content-Type");
    auto request = serializer->requestBySerializingRequest(base, Dictionary{{"a", 1}}, nullptr);
    EXPECT_EQ(request->valueForHTTPHeaderField("Accept-Language"), "fr");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "text/plain");
    EXPECT_EQ(bodyOf(request), "a=1");
}

TEST_F(RequestSerializerTest, MethodsInURICanBeChanged) {
    serializer->setHTTPMethodsEncodingParametersInURI({"GET", "POST"});
    auto request = serializer->requestWithMethod("POST", "http://example.test/p", Dictionary{{"a", 1}});
    EXPECT_EQ(urlOf(request), "http://example.test/p?a=1");
    request = serializer->requestWithMethod("DELETE", "http://example.test/p", Dictionary{{"a", 1}});
    EXPECT_EQ(bodyOf(request), "a=1");
}

TEST_F(RequestSerializerTest, UnparsableURLGivesARequestWithoutURL) {
    auto request = serializer->requestWithMethod("GET", "http://bad host/", Dictionary{{"a", 1}});
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->URL(), nullptr);
}

TEST_F(RequestSerializerTest, QueryStringBlockReplacesTheStyleAndItsErrorStopsTheRequest) {
    serializer->setQueryStringSerializationWithBlock(
        [](const Ref<NSURLRequest>&, const Value& parameters, Ref<NSError>*) -> std::optional<std::string> {
            return "custom=" + std::to_string(parameters.dictionary()->count());
        });
    EXPECT_EQ(
        urlOf(serializer->requestWithMethod("GET", "http://example.test/", Dictionary{{"a", 1}, {"b", 2}})),
        "http://example.test/?custom=2");

    serializer->setQueryStringSerializationWithBlock(
        [](const Ref<NSURLRequest>&, const Value&, Ref<NSError>* error) -> std::optional<std::string> {
            *error = NSError::errorWithDomain("q", 9);
            return std::nullopt;
        });
    Ref<NSError> error;
    EXPECT_EQ(serializer->requestWithMethod("GET", "http://example.test/", Dictionary{{"a", 1}}, &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 9);
    // Without a slot the failure still gives nothing, and nothing crashes.
    EXPECT_EQ(serializer->requestWithMethod("GET", "http://example.test/", Dictionary{{"a", 1}}), nullptr);

    serializer->setQueryStringSerializationWithStyle(HKHTTPRequestQueryStringDefaultStyle);
    EXPECT_EQ(urlOf(serializer->requestWithMethod("GET", "http://example.test/", Dictionary{{"a", 1}})),
              "http://example.test/?a=1");
}

// ---- default headers ----------------------------------------------------------------------------------

class AcceptLanguageTest : public ::testing::Test {
  protected:
    void TearDown() override { NSLocale::setPreferredLanguages(std::nullopt); }
};

TEST_F(AcceptLanguageTest, AtMostSixLanguagesWithFallingWeights) {
    NSLocale::setPreferredLanguages(
        std::vector<std::string>{"zh-Hans", "en", "fr", "de", "ja", "ko", "it", "es"});
    auto serializer = HKHTTPRequestSerializer::serializer();
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Accept-Language"),
              "zh-Hans;q=1, en;q=0.9, fr;q=0.8, de;q=0.7, ja;q=0.6, ko;q=0.5");
}

TEST_F(AcceptLanguageTest, OneLanguageWeighsOne) {
    NSLocale::setPreferredLanguages(std::vector<std::string>{"en-GB"});
    EXPECT_EQ(HKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language"), "en-GB;q=1");
}

TEST_F(AcceptLanguageTest, NoLanguagesGiveAnEmptyHeader) {
    NSLocale::setPreferredLanguages(std::vector<std::string>{});
    EXPECT_EQ(HKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language"), "");
}

class UserAgentHeaderTest : public ::testing::Test {
  protected:
    void TearDown() override {
        foundation_testing::resetBundles();
        UIDevice::currentDevice()->setSystemVersion(std::nullopt);
    }
};

TEST_F(UserAgentHeaderTest, NamesAppVersionDeviceSystemAndScale) {
    NSBundle::setInfoValue(kCFBundleExecutableKey, "CarTuning");
    NSBundle::setInfoValue("CFBundleShortVersionString", "2.3");
    UIDevice::currentDevice()->setSystemVersion(std::string("8.1"));
    auto agent = HKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("User-Agent");
    std::string scale =
        NSString::stringWithFormat("%0.2f", static_cast<double>(UIScreen::mainScreen()->scale()));
    EXPECT_EQ(agent,
              "CarTuning/2.3 (" + UIDevice::currentDevice()->model() + "; iOS 8.1; Scale/" + scale + ")");
}

TEST_F(UserAgentHeaderTest, FallsBackToIdentifierAndBuildVersion) {
    NSBundle::setInfoValue(kCFBundleExecutableKey, Value());
    NSBundle::setInfoValue(kCFBundleIdentifierKey, "com.example.app");
    NSBundle::setInfoValue("CFBundleShortVersionString", Value());
    NSBundle::setInfoValue(kCFBundleVersionKey, "77");
    auto agent = HKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("User-Agent").value_or("");
    EXPECT_EQ(agent.rfind("com.example.app/77 (", 0), 0u) << agent;
}

TEST_F(UserAgentHeaderTest, NonLatinNamesAreTransliteratedToASCII) {
    NSBundle::setInfoValue(kCFBundleExecutableKey, "Çar改装😀");
    auto agent = HKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("User-Agent").value_or("");
    for (unsigned char c : agent) EXPECT_LT(c, 128) << agent;
    EXPECT_EQ(agent.rfind("Car", 0), 0u) << agent;
    EXPECT_EQ(agent.find("?"), std::string::npos);
}

TEST_F(RequestSerializerTest, HeadersCanBeSetAndRemoved) {
    serializer->setValue(std::string("1"), "X-A");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("X-A"), "1");
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("x-a").has_value());  // as stored
    EXPECT_EQ(serializer->HTTPRequestHeaders().objectForKey("X-A").stringValue(), "1");
    serializer->setValue(std::nullopt, "X-A");
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("X-A").has_value());
    EXPECT_FALSE(serializer->HTTPRequestHeaders().containsKey("X-A"));
}

TEST_F(RequestSerializerTest, AuthorizationHeaders) {
    serializer->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    serializer->setAuthorizationHeaderFieldWithUsername("a", "b");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic YTpi");
    serializer->setAuthorizationHeaderFieldWithToken("t0k");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Token token=\"t0k\"");
    serializer->clearAuthorizationHeader();
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("Authorization").has_value());
}

// ---- applied request properties -------------------------------------------------------------------------

TEST_F(RequestSerializerTest, PropertiesApplyOnlyOnceTheirSettersWereCalled) {
    auto request = serializer->requestWithMethod("GET", "http://example.test/", Value());
    EXPECT_DOUBLE_EQ(request->timeoutInterval(), NSURLRequestDefaultTimeoutInterval);
    EXPECT_TRUE(request->allowsCellularAccess());
    EXPECT_TRUE(serializer->mutableObservedChangedKeyPaths().empty());

    serializer->setTimeoutInterval(10);
    serializer->setAllowsCellularAccess(false);  // the value it already had still counts
    serializer->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);
    request = serializer->requestWithMethod("GET", "http://example.test/", Value());
    EXPECT_DOUBLE_EQ(request->timeoutInterval(), 10);
    EXPECT_FALSE(request->allowsCellularAccess());
    EXPECT_EQ(request->cachePolicy(), NSURLRequestReloadIgnoringLocalCacheData);
    EXPECT_TRUE(request->HTTPShouldHandleCookies());  // untouched
    EXPECT_EQ(serializer->mutableObservedChangedKeyPaths(),
              (std::set<std::string>{"allowsCellularAccess", "cachePolicy", "timeoutInterval"}));
}

TEST_F(RequestSerializerTest, AllSixPropertiesApply) {
    serializer->setHTTPShouldHandleCookies(false);
    serializer->setHTTPShouldUsePipelining(true);
    serializer->setNetworkServiceType(NSURLNetworkServiceTypeBackground);
    auto request = serializer->requestWithMethod("GET", "http://example.test/", Value());
    EXPECT_FALSE(request->HTTPShouldHandleCookies());
    EXPECT_TRUE(request->HTTPShouldUsePipelining());
    EXPECT_EQ(request->networkServiceType(), NSURLNetworkServiceTypeBackground);
}

TEST_F(RequestSerializerTest, ObserversOfWatchedPropertiesAreTold) {
    std::vector<double> seen;
    auto token = KVO::observe(*serializer, "timeoutInterval", NSKeyValueObservingOptionNew,
                              [&](const Ref<NSObject>&, const Dictionary& change) {
                                  seen.push_back(change.objectForKey(NSKeyValueChangeNewKey).doubleValue());
                              });
    serializer->setTimeoutInterval(3);
    serializer->setTimeoutInterval(3);
    EXPECT_EQ(seen, (std::vector<double>{3, 3}));
}

// ---- JSON and property-list bodies
// ----------------------------------------------------------------------------

TEST(JSONRequestSerializer, PostsJSONAndLeavesGetToTheQueryString) {
    auto serializer = HKJSONRequestSerializer::serializer();
    auto post =
        serializer->requestWithMethod("POST", "http://example.test/", Dictionary{{"a", Array{1, "x"}}});
    EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/json");
    EXPECT_EQ(bodyOf(post), R"({"a":[1,"x"]})");
    auto get = serializer->requestWithMethod("GET", "http://example.test/", Dictionary{{"a", 1}});
    EXPECT_EQ(urlOf(get), "http://example.test/?a=1");
    EXPECT_FALSE(get->HTTPBody().has_value());
}

TEST(JSONRequestSerializer, AValueJSONCannotHoldLeavesNoBodyAndAnError) {
    auto serializer = HKJSONRequestSerializer::serializer();
    Ref<NSError> error;
    auto request =
        serializer->requestWithMethod("POST", "http://example.test/",
                                      Dictionary{{"nan", std::numeric_limits<double>::quiet_NaN()}}, &error);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->HTTPBody().has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSPropertyListWriteInvalidError);
}

TEST(JSONRequestSerializer, WritingOptionsAreUsed) {
    auto serializer = HKJSONRequestSerializer::serializerWithWritingOptions(NSJSONWritingSortedKeys);
    auto request =
        serializer->requestWithMethod("PUT", "http://example.test/", Dictionary{{"b", 1}, {"a", 2}});
    EXPECT_EQ(bodyOf(request), R"({"a":2,"b":1})");
}

TEST(PropertyListRequestSerializer, PostsAnXMLPropertyList) {
    auto serializer = HKPropertyListRequestSerializer::serializer();
    EXPECT_EQ(serializer->format(), 100u);
    auto request = serializer->requestWithMethod("POST", "http://example.test/", Dictionary{{"k", "v"}});
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/x-plist");
    Value back = NSPropertyListSerialization::propertyListWithData(*request->HTTPBody(), 0, nullptr, nullptr);
    EXPECT_EQ(back["k"].stringValue(), "v");
    EXPECT_NE(bodyOf(request).find("<plist"), std::string::npos);
}

TEST(PropertyListRequestSerializer, NullCannotBeWritten) {
    Ref<NSError> error;
    auto request = HKPropertyListRequestSerializer::serializer()->requestWithMethod(
        "POST", "http://example.test/", Dictionary{{"k", Value::null()}}, &error);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->HTTPBody().has_value());
    EXPECT_NE(error, nullptr);
}

// ---- coding and copying
// -------------------------------------------------------------------------------------

TEST(RequestSerializerCoding, ArchiveKeepsHeadersAndStyleButNotProperties) {
    auto serializer = HKPropertyListRequestSerializer::serializerWithFormat(200, 0);
    serializer->setValue(std::string("v"), "X-Custom");
    serializer->setTimeoutInterval(5);
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(serializer));
    ASSERT_TRUE(data.has_value());
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("HKHTTPRequestSerializer", *data, nullptr)
                       .objectAs<HKPropertyListRequestSerializer>();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->valueForHTTPHeaderField("X-Custom"), "v");
    EXPECT_EQ(decoded->format(), 200u);
    EXPECT_TRUE(decoded->mutableObservedChangedKeyPaths().empty());
    // The decoded headers stay changeable.
    decoded->setValue(std::string("w"), "X-Other");
    EXPECT_EQ(decoded->valueForHTTPHeaderField("X-Other"), "w");
}

TEST(RequestSerializerCoding, CopyCarriesHeadersStyleAndBlock) {
    auto serializer = HKJSONRequestSerializer::serializerWithWritingOptions(1);
    serializer->setValue(std::string("v"), "X-Custom");
    serializer->setQueryStringSerializationWithBlock(
        [](const Ref<NSURLRequest>&, const Value&, Ref<NSError>*) -> std::optional<std::string> {
            return "q";
        });
    serializer->setTimeoutInterval(5);
    auto copy = asKind<HKJSONRequestSerializer>(serializer->copyObject());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->writingOptions(), 1u);
    EXPECT_EQ(copy->valueForHTTPHeaderField("X-Custom"), "v");
    EXPECT_EQ(urlOf(copy->requestWithMethod("GET", "http://example.test/", Dictionary{{"a", 1}})),
              "http://example.test/?q");
    EXPECT_TRUE(copy->mutableObservedChangedKeyPaths().empty());
    copy->setValue(std::string("changed"), "X-Custom");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("X-Custom"), "v");
}

TEST(RequestSerializerCoding, FuzzedArchivesNeverCrash) {
    auto serializer = HKJSONRequestSerializer::serializer();
    serializer->setValue(std::string("v"), "X-Custom");
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(serializer));
    ASSERT_TRUE(data.has_value());
    for (unsigned seed = 0; seed < 200; ++seed) {
        auto mutated = NSData::fromString(testsupport::mutate(data->toString(), seed));
        Value v = NSKeyedUnarchiver::unarchivedObjectOfClass("HKHTTPRequestSerializer", mutated, nullptr);
        if (auto s = v.objectAs<HKHTTPRequestSerializer>()) {
            s->requestWithMethod("POST", "http://example.test/", Dictionary{{"a", 1}});
        }
    }
}

}  // namespace
