#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::directory {

// The directory service answers its lists as fields separated by "@@"; a
// field of entries holds them separated by spaces or line feeds, and starts
// and ends with a separator.
QStringList split_fields(const QString& answer);

// The entries of one entry field: every space becomes a line feed, the field
// is split at line feeds and its first and last pieces are dropped.
QStringList field_entries(const QString& field);

// The part of an address after its last "/", with "%20" read as a space and
// every `extension` (".asx", ".php3") removed.
QString display_name(const QString& entry, const QString& extension);

// ----- stations ---------------------------------------------------------------

inline constexpr auto kStationListPath = "/asx/asx.php3";

struct StationLists {
    // False for an empty answer or one with fewer than two fields: the list
    // could not be had at all.
    bool loaded = false;
    QStringList radios; // `RadioList`: station files in the order received
    QStringList tv;     // `TvList`
};

// Fields: 0 ignored, 1 "radios", 2 radio entries, 3 "tv", 4 TV entries. A
// field 1 (or 3) that is not the expected word leaves that list empty.
StationLists parse_station_lists(const QString& answer);

// A station's name as the list shows it: "…/My%20Radio.asx" is "My Radio".
inline QString station_name(const QString& entry) { return display_name(entry, QStringLiteral(".asx")); }

// Whether a stored Boolean counts as false. The text of a Boolean depends on
// the language of the system that wrote it, so both "False" and "Faux" mean
// false; anything else (and nothing) is true.
bool counts_as_false(const QString& stored);

// Whether `address` names a stream on the network (http, https, mms, mmsh,
// rtsp, rtmp with a host). Addresses from the service or from a playlist
// must never make the player open a local file.
bool is_stream_address(const QString& address);

// The first stream an ASX playlist names: the HREF of its first REF element
// (or, in the older "[Reference]" form, its first "RefN=" line), resolved
// against the playlist's own address. Nothing when the text names none or
// the address is not http(s)/mms.
std::optional<QString> asx_first_ref(const QString& playlist, const QString& playlistUrl);

// ----- webcams ----------------------------------------------------------------

inline constexpr auto kWebcamListPath = "/webcam/liste-sites.php3";
// The mark the service puts in the page name of a webcam that is on. It is
// looked for in two parts, its first two and its last three characters.
inline constexpr auto kMarker = "qelta";
inline constexpr auto kMarkerHead = "qe";
inline constexpr auto kMarkerTail = "lta";

struct WebcamItem {
    QString key;  // the address of the webcam's page
    QString text; // the owner's login as shown
};

struct WebcamLists {
    enum Status {
        NoAnswer, // the answer was empty
        NoFields, // no "@@" in it
        Loaded,
    };
    Status status = NoAnswer;
    QString sitesBase; // `SitesBase`: in front of each entry to make a key
    QString pagesBase; // `PagesBase`: in front of a name to make the state page
    QList<WebcamItem> on;  // turned on, `ListView1`
    QList<WebcamItem> off; // turned off, `ListView2`
};

// Fields: 0 ignored, 1 the sites base (must contain "sites"), 2 the pages
// base, 3 the page entries. Names of one or two characters are skipped; a
// name holding both parts of the marker is on (its key without the marker), a
// name holding only the first part is skipped, any other is off and shown
// with its first letter in upper case.
WebcamLists parse_webcam_lists(const QString& answer);

inline QString webcam_name(const QString& entry) { return display_name(entry, QStringLiteral(".php3")); }

// The target of the redirection `location.href="…"` in a webcam's state page;
// nothing when the page has none or an empty one.
std::optional<QString> redirection_target(const QString& page);

// The e-mail lookup's answer "…EMAIL~Texte~ADDRESS~…".
struct EmailLookup {
    enum Status {
        NotFound, // the markers are not there
        Unusable, // they are, but what stands between them is no address
        Found,
    };
    Status status = NotFound;
    QString address;
};
EmailLookup parse_email_answer(const QString& answer);

// The lookup's path and query; the login goes in as it is.
QString email_lookup_path(const QString& login);

} // namespace korvane::directory
