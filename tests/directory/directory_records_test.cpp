// The "@@" record format of the service's lists, the station and webcam
// rules, the redirection and e-mail answers, and ASX playlists.
#include "directory/directory_records.h"

#include <gtest/gtest.h>

using namespace korvane::directory;

TEST(DirectoryRecords, EntryFields)
{
    // Going by these rows, field_entries splits on spaces, line feeds and CRs and drops the first
    // and last pieces. For example, " A.asx B.asx " splits into "", A.asx, B.asx and "", which
    // keeps the middle two, while "A.asx B.asx C.asx" keeps only B.asx. Empty pieces that come
    // from doubled separators are dropped as well.
    struct Row {
        const char* what;
        const char* field;
        QStringList entries;
    } rows[] = {
        {"spaces around each entry", " A.asx B.asx ", {"A.asx", "B.asx"}},
        {"line feeds as the service writes them", "\nA.asx\nB.asx\n", {"A.asx", "B.asx"}},
        {"one entry between spaces", " C.asx ", {"C.asx"}},
        {"the outer pieces are never entries", "A.asx B.asx C.asx", {"B.asx"}},
        {"an empty list", "\n", {}},
        {"nothing", "", {}},
        {"doubled separators name nothing", "\n A.asx  \n\nB.asx\n", {"A.asx", "B.asx"}},
        {"CR LF lines", "\r\nA.asx\r\nB.asx\r\n", {"A.asx", "B.asx"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(field_entries(QString::fromLatin1(r.field)), r.entries) << r.what;
}

TEST(DirectoryRecords, StationLists)
{
    // The answer is split on @@. Field 1 must be exactly radios and field 3 exactly tv for the
    // entries of fields 2 and 4 to be taken, so TV in upper case is refused. A wrong label empties
    // only its own list. loaded is false only without any @@, so "x@@radios" counts as loaded with
    // both lists empty.
    struct Row {
        const char* what;
        const char* answer;
        bool loaded;
        QStringList radios, tv;
    } rows[] = {
        {"radios A and B, TV C", "x@@radios@@ A.asx B.asx @@tv@@ C.asx ", true, {"A.asx", "B.asx"}, {"C.asx"}},
        {"the service's own shape", "stations@@radios@@\nhttp://h/a/A.asx\n@@tv@@\n@@", true,
         {"http://h/a/A.asx"}, {}},
        {"an empty answer", "", false, {}, {}},
        {"an answer without @@", "Service unavailable", false, {}, {}},
        {"two fields only", "x@@radios", true, {}, {}},
        {"field 1 not radios", "x@@radio@@ A.asx @@tv@@ C.asx ", true, {}, {"C.asx"}},
        {"field 3 not tv", "x@@radios@@ A.asx @@TV@@ C.asx ", true, {"A.asx"}, {}},
    };
    for (const Row& r : rows) {
        const StationLists lists = parse_station_lists(QString::fromLatin1(r.answer));
        EXPECT_EQ(lists.loaded, r.loaded) << r.what;
        EXPECT_EQ(lists.radios, r.radios) << r.what;
        EXPECT_EQ(lists.tv, r.tv) << r.what;
    }
}

TEST(DirectoryRecords, DisplayNames)
{
    // The name is the last path segment without its extension, with %20 turned into a space; an
    // .asx earlier in the path, as in x.asx/Jazz.asx, plays no part.
    EXPECT_EQ(station_name("http://radio.example.org/asx/My%20Radio.asx"), "My Radio");
    EXPECT_EQ(station_name("A.asx"), "A");
    EXPECT_EQ(station_name("http://h/x.asx/Jazz.asx"), "Jazz");
    EXPECT_EQ(webcam_name("http://h/webcam/sites/bob.php3"), "bob");
    EXPECT_EQ(webcam_name("big%20cam.php3"), "big cam");
}

TEST(DirectoryRecords, BooleansWrittenInAnyLanguage)
{
    // Among these rows only False, false and Faux count as false; the empty string, -1 and even 0
    // do not.
    struct Row {
        const char* stored;
        bool isFalse;
    } rows[] = {{"False", true}, {"Faux", true}, {"false", true}, {"True", false},
                {"Vrai", false}, {"", false},    {"-1", false},    {"0", false}};
    for (const Row& r : rows)
        EXPECT_EQ(counts_as_false(QString::fromLatin1(r.stored)), r.isFalse) << r.stored;
}

TEST(DirectoryRecords, WebcamLists)
{
    const QString answer = QStringLiteral(
        "webcams@@http://h/webcam/sites/@@http://h/webcam/etat/@@\n"
        "aliceqelta.php3\nbob.php3\nab.php3\nx.php3\ndaveqe.php3\ncarollta.php3\neveqelta.php3\n"
        "Big%20Camqelta.php3\n@@");
    const WebcamLists lists = parse_webcam_lists(answer);
    ASSERT_EQ(lists.status, WebcamLists::Loaded);
    EXPECT_EQ(lists.sitesBase, "http://h/webcam/sites/");
    EXPECT_EQ(lists.pagesBase, "http://h/webcam/etat/");
    // Traced through the answer: aliceqelta ends in the whole marker, so it goes to on, with the
    // key as sitesBase + alice.php3 and the text as aliceqelta. Big%20Camqelta keeps %20 in its
    // key but shows a space in its text. bob has no marker, so it goes to off, with key sitesBase
    // + bob.php3 and text Bob. carollta ends only in the marker's tail, so it goes to off with its
    // key unchanged.
    struct Row {
        const char* what;
        const QList<WebcamItem>& list;
        int index;
        const char* key;
        const char* text;
    } rows[] = {
        {"the whole marker: on, key without it", lists.on, 0, "http://h/webcam/sites/alice.php3", "aliceqelta"},
        {"on, in order", lists.on, 1, "http://h/webcam/sites/eve.php3", "eveqelta"},
        {"a name with a space", lists.on, 2, "http://h/webcam/sites/Big%20Cam.php3", "Big Camqelta"},
        {"off, first letter in upper case", lists.off, 0, "http://h/webcam/sites/bob.php3", "Bob"},
        {"only the marker's tail: off", lists.off, 1, "http://h/webcam/sites/carollta.php3", "Carollta"},
    };
    for (const Row& r : rows) {
        ASSERT_LT(r.index, r.list.size()) << r.what;
        EXPECT_EQ(r.list.at(r.index).key, r.key) << r.what;
        EXPECT_EQ(r.list.at(r.index).text, r.text) << r.what;
    }
    // "ab" and "x" are too short; "daveqe" holds only the marker's head.
    EXPECT_EQ(lists.on.size(), 3);
    EXPECT_EQ(lists.off.size(), 2);
}

TEST(DirectoryRecords, WebcamListsThatCannotBeRead)
{
    // An empty answer is NoAnswer and an answer without @@ is NoFields. A sites base without
    // "sites" still counts as Loaded, but none of its entries are listed.
    struct Row {
        const char* what;
        const char* answer;
        WebcamLists::Status status;
    } rows[] = {
        {"an empty answer", "", WebcamLists::NoAnswer},
        {"no @@", "<html>proxy error</html>", WebcamLists::NoFields},
        {"field 1 without sites", "x@@http://h/webcam/@@http://h/etat/@@\nbob.php3\n@@", WebcamLists::Loaded},
    };
    for (const Row& r : rows) {
        const WebcamLists lists = parse_webcam_lists(QString::fromLatin1(r.answer));
        EXPECT_EQ(lists.status, r.status) << r.what;
        EXPECT_TRUE(lists.on.isEmpty() && lists.off.isEmpty()) << r.what;
    }
}

TEST(DirectoryRecords, Redirections)
{
    // The target is the text between location.href=" and the next double quote. An empty target, a
    // missing closing quote or single quotes all give nullopt.
    struct Row {
        const char* what;
        const char* page;
        std::optional<QString> target;
    } rows[] = {
        {"a redirection", "<script>location.href=\"http://h/webcam/sites/alice.php3\";</script>",
         QStringLiteral("http://h/webcam/sites/alice.php3")},
        {"an empty one", "<script>location.href=\"\";</script>", std::nullopt},
        {"none", "<html>off</html>", std::nullopt},
        {"no closing quote", "location.href=\"http://h/", std::nullopt},
        {"single quotes are not it", "location.href='http://h/'", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(redirection_target(QString::fromLatin1(r.page)), r.target) << r.what;
}

TEST(DirectoryRecords, EmailAnswers)
{
    // Found needs an address between EMAIL~Texte~ and a closing ~. A missing marker or a missing
    // closing ~ gives NotFound. Markers around an empty address, or around one with a line break,
    // give Unusable. address stays empty unless the status is Found.
    struct Row {
        const char* what;
        const char* answer;
        EmailLookup::Status status;
        const char* address;
    } rows[] = {
        {"found", "Fiche utilisateurs\r\nEMAIL~Texte~alice@example.org~\r\n", EmailLookup::Found, "alice@example.org"},
        {"nothing found", "Nothing found\r\n", EmailLookup::NotFound, ""},
        {"no closing ~", "EMAIL~Texte~alice@example.org", EmailLookup::NotFound, ""},
        {"no answer", "", EmailLookup::NotFound, ""},
        {"an empty address", "EMAIL~Texte~~", EmailLookup::Unusable, ""},
        {"a line break in it", "EMAIL~Texte~a@b\r\nBcc: x@y~", EmailLookup::Unusable, ""},
    };
    for (const Row& r : rows) {
        const EmailLookup lookup = parse_email_answer(QString::fromLatin1(r.answer));
        EXPECT_EQ(lookup.status, r.status) << r.what;
        EXPECT_EQ(lookup.address, r.address) << r.what;
    }
    EXPECT_EQ(email_lookup_path("bob"),
              "/admin-mysql/lire-tables-bases.php3?voirquoi=EMAIL&table=utilisateurs&LOGIN=bob");
}

TEST(DirectoryRecords, StreamAddresses)
{
    // Only http, https and mms addresses with a host count, with the scheme in any case. File
    // URLs, local paths, bare names, an empty host and an empty string do not.
    struct Row {
        const char* address;
        bool stream;
    } rows[] = {
        {"http://radio.example.org/asx/A.asx", true}, {"https://r.example.org/live", true},
        {"mms://r.example.org/live", true},           {"HTTP://R.EXAMPLE.ORG/x", true},
        {"file:///home/me/music.ogg", false},         {"/etc/passwd", false},
        {"A.asx", false},                             {"http:///nohost", false},
        {"", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(is_stream_address(QString::fromLatin1(r.address)), r.stream) << r.address;
}

TEST(DirectoryRecords, AsxPlaylists)
{
    const QString at = QStringLiteral("http://radio.example.org/asx/My%20Radio.asx");
    // Going by these rows, asx_first_ref takes the first REF's href, with tags in any case and the
    // value in double, single or no quotes, and unescapes &amp;. A relative href is resolved
    // against at, so ../streams from /asx/ gives /streams/. Ref1= of the [Reference] form is read
    // too. A file: href gives nothing, as does a playlist without a REF or bytes that are no
    // playlist.
    struct Row {
        const char* what;
        const char* playlist;
        std::optional<QString> stream;
    } rows[] = {
        {"the first REF", "<ASX version=\"3.0\"><ENTRY><REF HREF=\"http://s.example.org/live.ogg\"/></ENTRY>"
                          "<ENTRY><REF HREF=\"http://s.example.org/other\"/></ENTRY></ASX>",
         QStringLiteral("http://s.example.org/live.ogg")},
        {"lower case, single quotes, a bare &", "<asx><entry><ref href='http://s.example.org/a?x=1&y=2' /></entry></asx>",
         QStringLiteral("http://s.example.org/a?x=1&y=2")},
        {"an escaped &", "<asx><entry><ref href=\"http://s/a?x=1&amp;y=2\"/></entry></asx>",
         QStringLiteral("http://s/a?x=1&y=2")},
        {"unquoted", "<ASX><Entry><Ref href=mms://s.example.org/live></Entry></ASX>",
         QStringLiteral("mms://s.example.org/live")},
        {"relative to the playlist", "<ASX><ENTRY><REF HREF=\"../streams/live.ogg\"/></ENTRY></ASX>",
         QStringLiteral("http://radio.example.org/streams/live.ogg")},
        {"the [Reference] form", "[Reference]\r\nRef1=http://s.example.org/live?MSWMExt=.asf\r\n",
         QStringLiteral("http://s.example.org/live?MSWMExt=.asf")},
        {"no REF", "<ASX><ENTRY><TITLE>x</TITLE></ENTRY></ASX>", std::nullopt},
        {"a local file is refused", "<ASX><ENTRY><REF HREF=\"file:///etc/passwd\"/></ENTRY></ASX>", std::nullopt},
        {"not a playlist", "\x4f\x67\x67\x53\x00\x02", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(asx_first_ref(QString::fromLatin1(r.playlist), at), r.stream) << r.what;
}
