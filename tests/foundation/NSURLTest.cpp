#include "foundation/NSURL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace {

std::string resolve(const std::string& base, const std::string& reference) {
    auto b = NSURL::URLWithString(base);
    if (!b) return "<bad base>";
    auto u = NSURL::URLWithString(reference, b);
    return u ? u->absoluteString() : "<nil>";
}

TEST(NSURLTest, AbsoluteStringReproducesTheTextExactly) {
    const char* texts[] = {
        "http://h:8080/static/model//car_en/x.png",
        "HTTP://Example.COM/A/./b/../c?Q=1#F",
        "https://user:pw@host.example/p%20q;x=1?a=b&c=%E4%B8%AD#frag",
        "file:///tmp/a%20b/",
        "mailto:someone@example.com",
        "user/login.do",
        "?only=query",
        "#only-fragment",
        "//host.only/path",
        "http://[::1]:80/",
        "urn:isbn:0451450523",
    };
    for (auto t : texts) {
        auto u = NSURL::URLWithString(t);
        ASSERT_TRUE(u) << t;
        EXPECT_EQ(u->absoluteString(), t);
        EXPECT_EQ(u->relativeString(), t);
        EXPECT_EQ(u->description(), t);
        EXPECT_FALSE(u->baseURL());
    }
}

TEST(NSURLTest, ComponentsOfAnAbsoluteURL) {
    auto u = NSURL::URLWithString("https://us%40er:p%3Aw@Host.Example:8443/a/b%20c/d.tar.gz/?x=1&y=%20#top");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->host(), "Host.Example");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->user(), "us@er");
    EXPECT_EQ(u->password(), "p:w");
    EXPECT_EQ(u->path(), "/a/b c/d.tar.gz");
    EXPECT_EQ(u->query(), "x=1&y=%20");
    EXPECT_EQ(u->fragment(), "top");
    EXPECT_EQ(u->lastPathComponent(), "d.tar.gz");
    EXPECT_EQ(u->pathExtension(), "gz");
    EXPECT_EQ(u->pathComponents(), (std::vector<std::string>{"/", "a", "b c", "d.tar.gz"}));
    EXPECT_TRUE(u->hasDirectoryPath());
    EXPECT_FALSE(u->isFileURL());
}

TEST(NSURLTest, MissingComponentsAreNil) {
    auto u = NSURL::URLWithString("http://h");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host(), "h");
    EXPECT_FALSE(u->port());
    EXPECT_FALSE(u->user());
    EXPECT_FALSE(u->password());
    EXPECT_FALSE(u->query());
    EXPECT_FALSE(u->fragment());
    EXPECT_EQ(u->path(), "");
    EXPECT_EQ(u->lastPathComponent(), "");
    EXPECT_TRUE(u->pathComponents().empty());

    auto empties = NSURL::URLWithString("http://u@h:/?#");
    ASSERT_TRUE(empties);
    EXPECT_FALSE(empties->port());  // an empty port is no port
    EXPECT_EQ(empties->user(), "u");
    EXPECT_FALSE(empties->password());
    EXPECT_EQ(empties->query(), "");
    EXPECT_EQ(empties->fragment(), "");
    EXPECT_EQ(empties->path(), "/");
    EXPECT_EQ(empties->lastPathComponent(), "/");

    auto v6 = NSURL::URLWithString("http://[fe80::1]:8080/x");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "fe80::1");
    EXPECT_EQ(v6->port(), 8080);
}

TEST(NSURLTest, RefusesTextThatIsNotAURL) {
    const char* bad[] = {
        "",
        "ht tp://x",
        "http://exa mple.com/",
        "http://x/a b",
        " http://x/",
        "http://x/\"q\"",
        "http://x/<a>",
        "http://x/a\\b",
        "http://x/^",
        "http://x/`",
        "http://x/{a}",
        "http://x/a|b",
        "http://x/%",
        "http://x/%4",
        "http://x/%zz",
        "http://x/#a#b",
        "http://x/a[1]",
        "http://[::1/",
        "http://::1]/",
        "http://[]/",
        "http://[zz::1]/",
        "http://x:99999/",
        "http://x:8o/",
        "http://x:123456/",
        "http://a@b@c/",
        "1http://x/",
        ":nothing",
        "a%3A:b",
        "http://x/\xe4\xb8\xad",
        "http://x/\n",
        "http://x/\t",
        "http://x/\x7f",
    };
    for (auto t : bad) EXPECT_FALSE(NSURL::URLWithString(t)) << "accepted: " << t;
    EXPECT_FALSE(NSURL::URLWithString(std::string("http://x/\0y", 11)));
}

TEST(NSURLTest, AcceptsRelativeReferencesAndEscapes) {
    EXPECT_TRUE(NSURL::URLWithString("user/login.do"));
    EXPECT_TRUE(NSURL::URLWithString("../up"));
    EXPECT_TRUE(NSURL::URLWithString("a/b:c"));  // a colon after the first segment is fine
    EXPECT_TRUE(NSURL::URLWithString("http://x/%E4%B8%AD?q=%25"));
    // Brackets are tolerated in queries and fragments, where they are common, not in paths.
    EXPECT_TRUE(NSURL::URLWithString("http://x/?a[]=1&a[]=2"));
    EXPECT_TRUE(NSURL::URLWithString("http://x/#[]"));
    EXPECT_FALSE(NSURL::URLWithString("http://x/[]?a"));
}

TEST(NSURLTest, ResolvesReferencesAsRFC3986Says) {
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (auto& [ref, expected] : cases) EXPECT_EQ(resolve(base, ref), expected) << ref;
}

TEST(NSURLTest, RelativeURLKeepsBaseAndOwnText) {
    auto base = NSURL::URLWithString("http://h:8080/trasselin/");
    auto u = NSURL::URLWithString("user/login.do?x=1", base);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->absoluteString(), "http://h:8080/trasselin/user/login.do?x=1");
    EXPECT_EQ(u->relativeString(), "user/login.do?x=1");
    EXPECT_EQ(u->relativePath(), "user/login.do");
    EXPECT_EQ(u->path(), "/trasselin/user/login.do");
    EXPECT_EQ(u->host(), "h");
    EXPECT_EQ(u->port(), 8080);
    EXPECT_TRUE(u->baseURL()->isEqual(*base));
    auto absolute = u->absoluteURL();
    EXPECT_FALSE(absolute->baseURL());
    EXPECT_EQ(absolute->absoluteString(), u->absoluteString());
    // An absolute string ignores the base.
    auto other = NSURL::URLWithString("https://elsewhere/x", base);
    EXPECT_EQ(other->absoluteString(), "https://elsewhere/x");
    EXPECT_FALSE(other->baseURL());
    // A double slash inside a relative path survives resolution.
    EXPECT_EQ(NSURL::URLWithString("static/model//car/x.png", base)->absoluteString(),
              "http://h:8080/trasselin/static/model//car/x.png");
    // A leading slash replaces the base path.
    EXPECT_EQ(NSURL::URLWithString("/root.do", base)->absoluteString(), "http://h:8080/root.do");
    // Without a trailing slash on the base, its last segment is replaced.
    EXPECT_EQ(resolve("http://h/trasselin", "user/login.do"), "http://h/user/login.do");
    // The empty reference is the base, less its fragment; alone it is nothing.
    auto empty = NSURL::URLWithString("", NSURL::URLWithString("http://h/a?b#c"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->absoluteString(), "http://h/a?b");
    EXPECT_EQ(empty->relativeString(), "");
    EXPECT_FALSE(NSURL::URLWithString("", nullptr));
    // No base at all.
    EXPECT_EQ(NSURL::URLWithString("a/b", nullptr)->absoluteString(), "a/b");
}

TEST(NSURLTest, RelativeToARelativeBaseUsesItsResolution) {
    auto root = NSURL::URLWithString("http://h/a/");
    auto mid = NSURL::URLWithString("b/", root);
    auto leaf = NSURL::URLWithString("c", mid);
    EXPECT_EQ(leaf->absoluteString(), "http://h/a/b/c");
}

TEST(NSURLTest, AppendingPathComponents) {
    auto u = NSURL::URLWithString("http://h/trasselin");
    EXPECT_EQ(u->URLByAppendingPathComponent("")->absoluteString(), "http://h/trasselin/");
    EXPECT_EQ(u->URLByAppendingPathComponent("x.do")->absoluteString(), "http://h/trasselin/x.do");
    auto slash = NSURL::URLWithString("http://h/trasselin/");
    EXPECT_EQ(slash->URLByAppendingPathComponent("")->absoluteString(), "http://h/trasselin/");
    EXPECT_EQ(slash->URLByAppendingPathComponent("x")->absoluteString(), "http://h/trasselin/x");
    EXPECT_EQ(NSURL::URLWithString("http://h")->URLByAppendingPathComponent("x")->absoluteString(),
              "http://h/x");
    EXPECT_EQ(NSURL::URLWithString("http://h")->URLByAppendingPathComponent("")->absoluteString(),
              "http://h/");
    // Escaping, with "/" kept; query and fragment stay after the path.
    EXPECT_EQ(
        NSURL::URLWithString("http://h/a?q=1#f")->URLByAppendingPathComponent("b c/d?e#")->absoluteString(),
        "http://h/a/b%20c/d%3Fe%23?q=1#f");
    EXPECT_EQ(
        NSURL::URLWithString("http://h/a")->URLByAppendingPathComponent("\xe4\xb8\xad")->absoluteString(),
        "http://h/a/%E4%B8%AD");
    EXPECT_EQ(u->URLByAppendingPathComponent("d", true)->absoluteString(), "http://h/trasselin/d/");
    // A relative URL keeps its base.
    auto base = NSURL::URLWithString("http://h/root/");
    auto rel = NSURL::URLWithString("a", base)->URLByAppendingPathComponent("b");
    EXPECT_EQ(rel->relativeString(), "a/b");
    EXPECT_EQ(rel->absoluteString(), "http://h/root/a/b");
    // A colon-bearing component on a bare relative path must not turn into a scheme.
    auto colon = NSURL::URLWithString("?q")->URLByAppendingPathComponent("a:b");
    ASSERT_TRUE(colon);
    EXPECT_FALSE(colon->scheme());
    EXPECT_EQ(colon->relativeString(), "./a:b?q");
    EXPECT_EQ(colon->lastPathComponent(), "a:b");
}

TEST(NSURLTest, DeletingAndExtensions) {
    EXPECT_EQ(NSURL::URLWithString("http://h/a/b")->URLByDeletingLastPathComponent()->absoluteString(),
              "http://h/a/");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/b/")->URLByDeletingLastPathComponent()->absoluteString(),
              "http://h/a/");
    EXPECT_EQ(NSURL::URLWithString("http://h/a")->URLByDeletingLastPathComponent()->absoluteString(),
              "http://h/");
    EXPECT_EQ(NSURL::URLWithString("http://h/")->URLByDeletingLastPathComponent()->absoluteString(),
              "http://h/../");
    EXPECT_EQ(NSURL::URLWithString("b")->URLByDeletingLastPathComponent()->relativeString(), "./");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/b?q")->URLByAppendingPathExtension("png")->absoluteString(),
              "http://h/a/b.png?q");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/b/")->URLByAppendingPathExtension("png")->absoluteString(),
              "http://h/a/b.png/");
    EXPECT_EQ(NSURL::URLWithString("http://h/")->URLByAppendingPathExtension("png")->absoluteString(),
              "http://h/");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/b.tar.gz")->URLByDeletingPathExtension()->absoluteString(),
              "http://h/a/b.tar");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/.profile")->URLByDeletingPathExtension()->absoluteString(),
              "http://h/a/.profile");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/.profile")->pathExtension(), "");
    EXPECT_EQ(NSURL::URLWithString("http://h/a/x.")->pathExtension(), "");
}

class NSURLFileTest : public ::testing::Test {
  protected:
    testsupport::TemporaryDirectory dir;
};

TEST_F(NSURLFileTest, FileURLsFromPaths) {
    auto u = NSURL::fileURLWithPath("/tmp/a b/c#d?.txt", false);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->isFileURL());
    EXPECT_EQ(u->absoluteString(), "file:///tmp/a%20b/c%23d%3F.txt");
    EXPECT_EQ(u->path(), "/tmp/a b/c#d?.txt");
    EXPECT_EQ(u->pathExtension(), "txt");
    auto dirURL = NSURL::fileURLWithPath(dir.path());
    EXPECT_TRUE(dirURL->hasDirectoryPath());  // asked the file system
    EXPECT_EQ(dirURL->path(), dir.path());
    EXPECT_EQ(NSURL::fileURLWithPath("/x/y", true)->absoluteString(), "file:///x/y/");
    EXPECT_EQ(NSURL::fileURLWithPath("/x/\xe4\xb8\xad", false)->absoluteString(), "file:///x/%E4%B8%AD");
    EXPECT_EQ(NSURL::fileURLWithPath("/x/100%", false)->path(), "/x/100%");
    EXPECT_FALSE(NSURL::fileURLWithPath(""));
    EXPECT_FALSE(NSURL::fileURLWithPath(std::string("/a\0b", 4)));
    EXPECT_TRUE(NSURL::URLWithString("FILE:///x")->isFileURL());
}

TEST_F(NSURLFileTest, RelativePathsResolveAgainstTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    auto u = NSURL::fileURLWithPath("sub/x:y.txt", false);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->baseURL());
    EXPECT_EQ(u->path(), std::string(cwd) + "/sub/x:y.txt");
    EXPECT_TRUE(u->isFileURL());
    auto colon = NSURL::fileURLWithPath("a:b", false);
    ASSERT_TRUE(colon);
    EXPECT_TRUE(colon->isFileURL());
    EXPECT_EQ(colon->lastPathComponent(), "a:b");
}

TEST_F(NSURLFileTest, ReachabilityOfFiles) {
    std::ofstream(dir.file("here.txt")) << "x";
    Ref<NSError> error;
    EXPECT_TRUE(NSURL::fileURLWithPath(dir.file("here.txt"))->checkResourceIsReachableAndReturnError(&error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(NSURL::fileURLWithPath(dir.path())->checkResourceIsReachableAndReturnError(nullptr));

    auto missing = NSURL::fileURLWithPath(dir.file("missing.txt"));
    EXPECT_FALSE(missing->checkResourceIsReachableAndReturnError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error->code(), 260);
    EXPECT_EQ(error->userInfo()[NSFilePathErrorKey], Value(dir.file("missing.txt")));
    auto underlying = error->userInfo()[NSUnderlyingErrorKey].objectAs<NSError>();
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(underlying->code(), ENOENT);
    EXPECT_FALSE(missing->checkResourceIsReachableAndReturnError(nullptr));  // no slot: no crash

    error = nullptr;
    EXPECT_FALSE(NSURL::URLWithString("http://h/x")->checkResourceIsReachableAndReturnError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 262);

    // Appending to a file URL asks whether the result is a directory.
    ::mkdir(dir.file("sub").c_str(), 0700);
    auto sub = NSURL::fileURLWithPath(dir.path())->URLByAppendingPathComponent("sub");
    EXPECT_TRUE(sub->hasDirectoryPath());
    EXPECT_FALSE(
        NSURL::fileURLWithPath(dir.path())->URLByAppendingPathComponent("here.txt")->hasDirectoryPath());
}

TEST(NSURLTest, EqualityHashAndCopy) {
    auto a = NSURL::URLWithString("http://h/x");
    auto b = NSURL::URLWithString("http://h/x");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*NSURL::URLWithString("http://h/y")));
    EXPECT_FALSE(a->isEqual(*NSURL::URLWithString("HTTP://h/x")));  // text, not meaning
    auto base = NSURL::URLWithString("http://h/");
    auto rel = NSURL::URLWithString("x", base);
    EXPECT_FALSE(rel->isEqual(*a));  // same absolute string, different base
    EXPECT_EQ(rel->hash(), a->hash());
    EXPECT_TRUE(rel->isEqual(*NSURL::URLWithString("x", NSURL::URLWithString("http://h/"))));
    auto copy = asKind<NSURL>(rel->copyObject());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), rel.get());
    EXPECT_TRUE(copy->isEqual(*rel));
    EXPECT_EQ(a->className(), "NSURL");
    EXPECT_FALSE(a->isEqual(*NSURLQueryItem::queryItemWithName("a", "b")));
}

TEST(NSURLTest, DotSegmentRemoval) {
    EXPECT_EQ(detail::removeDotSegments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(detail::removeDotSegments("mid/content=5/../6"), "mid/6");
    EXPECT_EQ(detail::removeDotSegments("/a//b/../c"), "/a//c");
    EXPECT_EQ(detail::removeDotSegments(".."), "");
    EXPECT_EQ(detail::removeDotSegments("/.."), "/");
    EXPECT_EQ(detail::percentDecode("%41%4g%"), "A%4g%");
}

// ---------------------------------------------------------------------------------------------

TEST(NSURLComponentsTest, TakesAURLApart) {
    auto c = NSURLComponents::componentsWithString(
        "https://u:p@h.example:81/a%20b/c?x=1&y=%E4%B8%AD&flag&=v#f%20g");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->scheme(), "https");
    EXPECT_EQ(c->user(), "u");
    EXPECT_EQ(c->password(), "p");
    EXPECT_EQ(c->host(), "h.example");
    EXPECT_EQ(c->port(), 81);
    EXPECT_EQ(c->path(), "/a b/c");
    EXPECT_EQ(c->percentEncodedPath(), "/a%20b/c");
    EXPECT_EQ(c->query(), "x=1&y=\xe4\xb8\xad&flag&=v");
    EXPECT_EQ(c->percentEncodedQuery(), "x=1&y=%E4%B8%AD&flag&=v");
    EXPECT_EQ(c->fragment(), "f g");
    auto items = c->queryItems();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ((*items)[0]->name(), "x");
    EXPECT_EQ((*items)[0]->value(), "1");
    EXPECT_EQ((*items)[1]->value(), "\xe4\xb8\xad");
    EXPECT_EQ((*items)[2]->name(), "flag");
    EXPECT_FALSE((*items)[2]->value());
    EXPECT_EQ((*items)[3]->name(), "");
    EXPECT_EQ(c->string(), "https://u:p@h.example:81/a%20b/c?x=1&y=%E4%B8%AD&flag&=v#f%20g");
    EXPECT_FALSE(NSURLComponents::componentsWithString("http://x/a b"));
}

TEST(NSURLComponentsTest, BuildsURLs) {
    auto c = NSURLComponents::components();
    c->setScheme("http");
    c->setHost("127.0.0.1");
    c->setPort(8080);
    c->setPath("/a b/\xe4\xb8\xad");
    c->setQueryItems(std::vector<Ref<NSURLQueryItem>>{
        NSURLQueryItem::queryItemWithName("k&=", "v 1&2=3#"), NSURLQueryItem::queryItemWithName("empty", ""),
        NSURLQueryItem::queryItemWithName("none", std::nullopt)});
    c->setFragment("frag ment");
    auto url = c->URL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(),
              "http://127.0.0.1:8080/a%20b/%E4%B8%AD?k%26%3D=v%201%262%3D3%23&empty=&none#frag%20ment");
    auto back = NSURLComponents::componentsWithURL(url)->queryItems();
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0]->name(), "k&=");
    EXPECT_EQ((*back)[0]->value(), "v 1&2=3#");
    c->setQueryItems(std::vector<Ref<NSURLQueryItem>>{});
    EXPECT_EQ(c->percentEncodedQuery(), "");
    c->setQueryItems(std::nullopt);
    EXPECT_FALSE(c->percentEncodedQuery());
    c->setPort(-1);
    EXPECT_EQ(c->port(), 8080);
    c->setHost("::1");
    EXPECT_EQ(c->percentEncodedHost(), "[::1]");
    EXPECT_EQ(c->host(), "::1");
    EXPECT_TRUE(c->URL());
}

TEST(NSURLComponentsTest, InconsistentComponentsMakeNoURL) {
    auto c = NSURLComponents::components();
    c->setHost("h");
    c->setPath("relative");
    EXPECT_FALSE(c->string());
    EXPECT_FALSE(c->URL());
    auto d = NSURLComponents::components();
    d->setPath("//x");
    EXPECT_FALSE(d->string());
    auto e = NSURLComponents::components();
    e->setScheme("1bad");
    EXPECT_FALSE(e->string());
    auto f = NSURLComponents::components();
    f->setPercentEncodedPath("/a b");  // stored as given, so no URL comes of it
    EXPECT_TRUE(f->string());
    EXPECT_FALSE(f->URL());
    auto g = NSURLComponents::components();
    g->setPath("a:b");
    EXPECT_FALSE(g->string());
    EXPECT_FALSE(NSURLComponents::components()->URL());
}

TEST(NSURLComponentsTest, FromRelativeURL) {
    auto base = NSURL::URLWithString("http://h/root/");
    auto rel = NSURL::URLWithString("a?b=c", base);
    EXPECT_EQ(NSURLComponents::componentsWithURL(rel, false)->string(), "a?b=c");
    EXPECT_EQ(NSURLComponents::componentsWithURL(rel, true)->string(), "http://h/root/a?b=c");
    EXPECT_FALSE(NSURLComponents::componentsWithURL(nullptr));
    auto copy = asKind<NSURLComponents>(NSURLComponents::componentsWithURL(rel)->copyObject());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->string(), "a?b=c");
    EXPECT_EQ(copy->URLRelativeToURL(base)->absoluteString(), "http://h/root/a?b=c");
}

// ---------------------------------------------------------------------------------------------
// Fuzz-style: mutated URL text never crashes, and whatever is accepted behaves consistently.

TEST(NSURLFuzzTest, MutatedTextIsRefusedOrConsistent) {
    const std::string seeds[] = {
        "http://h:8080/static/model//car_en/x.png",
        "https://u:p@[::1]:443/a/b;c?d=e&f=%20#g",
        "user/login.do?x=1",
        "file:///tmp/a%20b/",
        "../../g?y#s",
    };
    auto base = NSURL::URLWithString("http://a/b/c/d;p?q");
    int accepted = 0;
    for (unsigned seed = 0; seed < 4000; ++seed) {
        std::string text = testsupport::mutate(seeds[seed % 5], seed);
        auto u = NSURL::URLWithString(text);
        auto r = NSURL::URLWithString(text, base);
        EXPECT_EQ(bool(u) || text.empty(), bool(r)) << text;
        if (!u) continue;
        ++accepted;
        EXPECT_EQ(u->absoluteString(), text);
        // Resolution gives text that is itself a URL, stable under a second parse.
        auto again = NSURL::URLWithString(r->absoluteString());
        ASSERT_TRUE(again) << text << " -> " << r->absoluteString();
        EXPECT_EQ(again->absoluteString(), r->absoluteString());
        (void)u->host();
        (void)u->port();
        (void)u->path();
        (void)u->pathComponents();
        (void)u->pathExtension();
        (void)u->user();
        (void)u->password();
        for (auto edited : {u->URLByAppendingPathComponent("x y"), u->URLByDeletingLastPathComponent(),
                            u->URLByAppendingPathExtension("png"), u->URLByDeletingPathExtension()}) {
            if (edited) {
                EXPECT_TRUE(NSURL::URLWithString(edited->relativeString())) << edited->relativeString();
            }
        }
        auto c = NSURLComponents::componentsWithString(text);
        ASSERT_TRUE(c);
        if (auto s = c->string()) {
            EXPECT_TRUE(NSURL::URLWithString(*s) || s->empty()) << *s;
        }
    }
    EXPECT_GT(accepted, 100);
}

TEST(NSURLFuzzTest, LongInputsCostLinearTime) {
    // Quadratic work on these would run for hours; linear work takes milliseconds.
    std::string path;
    for (int i = 0; i < 100000; ++i) path += "a/./b/../";
    auto base = NSURL::URLWithString("http://h/x/");
    auto u = NSURL::URLWithString(path + "end", base);
    ASSERT_TRUE(u);
    std::string expected = "/x/";
    for (int i = 0; i < 100000; ++i) expected += "a/";
    EXPECT_EQ(u->path(), expected + "end");
    EXPECT_EQ(u->lastPathComponent(), "end");
    EXPECT_EQ(u->pathComponents().size(), 100000u + 3);  // "/", "x", the a's, "end"
    std::string longHost = "http://" + std::string(1 << 20, 'h') + ":80/" + std::string(1 << 20, '%');
    EXPECT_FALSE(NSURL::URLWithString(longHost));
    auto escaped = NSURL::URLWithString("http://h/" + std::string(300000, 'x') + "%41");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->path().size(), 300001u + 1);
}

TEST(NSURLFuzzTest, RandomBytesNeverCrash) {
    std::string alphabet = "azAZ09:/?#[]@!$&'()*+,;=%-._~ \"<>\\^`{|}\x01\x7f\xc3\xa9";
    unsigned state = 12345;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        int len = static_cast<int>(state % 40);
        for (int i = 0; i < len; ++i) {
            state = state * 1103515245u + 12345u;
            text += alphabet[(state >> 16) % alphabet.size()];
        }
        state = state * 1103515245u + 12345u;
        auto u = NSURL::URLWithString(text);
        if (u) {
            EXPECT_EQ(u->absoluteString(), text);
            for (unsigned char ch : text) {
                EXPECT_TRUE(ch > 0x20 && ch < 0x7f && !std::strchr("\"<>\\^`{|}", ch)) << text;
            }
        }
    }
}

}  // namespace
