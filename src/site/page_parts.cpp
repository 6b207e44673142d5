/*
 * Builds a site page's HTML from fixed markup and the page's context, and splits it at the
 * rich-text section. The menu rows take a style class from their folder depth. The left column
 * holds the chat link, the webcam, the menu and the counter, and the gallery script reads the
 * catalog that data_island writes into the head. assemble_page_halves returns the text before and
 * after the rich-text section, so a caller can put that section, which may be very large, between
 * them without copying it into one string. assemble_page joins the parts as Unicode, while
 * assemble_page_ansi converts the halves to bytes and inserts a section already made by
 * rich_text_section_ansi.
 */
#include "site/page_parts.h"

#include "site/rtf_to_html.h"

#include "core/text.h"

#include <QStringList>

#include <cstring>

namespace korvane::site {

namespace {

// Used between the lines of the script blocks, and removed from the catalog before it is written
// into the page.
const QString kCrLf = QStringLiteral("\r\n");

// Shown in place of a page file the user has not edited yet.
QString edit_hint(const char* what)
{
    // Bilingual hint used by ads_block when there are no ads and by html_section when the
    // converted code is empty.
    return QStringLiteral("<font size=4>") + QLatin1String(what)
        + QStringLiteral("</font><br>You need to edit your web page to change this text<br>"
                         "Vous devez \u00e9diter votre page web pour modifier ce texte");
}

} // namespace

QString PageContext::base() const
{
    return QStringLiteral("http://") + currentIP + u':' + QString::number(port);
}

QString menu_rel(const QString& key, const QString& rootPath)
{
    // Every occurrence of rootPath is removed, in any letter case, not just a leading one. For
    // example, key "C:/site/Music/Rock/" with root "C:/site/" gives "Music/Rock/".
    QString rel = key;
    rel.replace(rootPath, QString(), Qt::CaseInsensitive);
    rel.replace(u'\\', u'/');
    return rel;
}

int menu_depth(QStringView rel)
{
    // One plus the number of slashes, capped at 5 because style_block defines only the classes
    // lien1 to lien5. For example, "Music/" gives 2, "Music/Rock/" gives 3, and six levels still
    // give 5.
    return int(std::min<qsizetype>(1 + rel.count(u'/'), 5));
}

QString menu_row(const QString& name, const QString& rel, int depth, const PageContext& ctx)
{
    // Names at depth 2 are cut to 22 characters and upper-cased. Every name is then cut to 29
    // minus depth characters, which is 26 at depth 3 and 24 at depth 5.
    QString shown = name;
    if (depth == 2)
        shown = shown.left(22).toUpper();
    const QString d = QString::number(depth);
    QString row = QStringLiteral("<tr><td class=lien") + d + QStringLiteral(" nowrap>");
    // Indents deeper rows by depth minus 2 spaces: none at depths 1 and 2, and three at depth 5.
    for (int i = 0; i < depth - 2; ++i)
        row += QStringLiteral("&nbsp;");
    // The link is absolute, built on ctx.base(), so the row points at this server whichever page
    // it appears on.
    row += QStringLiteral("<a href='") + ctx.base() + u'/' + rel + QStringLiteral("' class=lien") + d
        + u'>' + shown.left(29 - depth) + QStringLiteral("</a></td></tr>");
    return row;
}

QString style_block()
{
    return QStringLiteral(
        "<STYLE TYPE=\"text/css\"><!--"
        "BODY{margin-top:0;margin-left:8;background:url(Vyx_fond_menu_gauche.gif);background-color:#CDEDCD;}"
        "TD{font-family:Arial;font-size:12px;color:#000000;margin-top:0;margin-left:8}"
        "A{font-size:9px;color:#9A0000;font-family:ms sans serif;font-weight:bold;text-decoration:underline;}"
        ".chat {font-size:6px;color:#049604;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#EBEE12;text-align:center}"
        ".home {font-size:6px;color:yellow;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#049604;text-align:center}"
        ".lien1 {font-size:6px;color:#FFFFFF;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#019EFA;}"
        ".lien2 {font-size:6px;color:#ffcc66;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#5154BD;}"
        ".lien3 {font-size:6px;color:white;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#06D8D6;}"
        ".lien4 {font-size:6px;color:yellow;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#87C9C8;}"
        ".lien5 {font-size:6px;color:#400000;text-decoration:none;font-weight:bold;font-family:ms sans serif;background-color:#FFC0C0;}"
        "--></STYLE>");
}

QString script_block()
{
    // Built once; each line is preceded by CRLF, and one more CRLF ends the block.
    static const QStringList lines{
        QStringLiteral("<SCRIPT language=JavaScript>"),
        QStringLiteral("function centerWindow(name, path, w, h)"),
        QStringLiteral("{"),
        QStringLiteral("window.onerror=null;"),
        QStringLiteral("eval(\"var fenetre1=window.open('',name,'width='+w+',height='+h+',screenX=0,screenY=0,top=0,left=0','toolbar=no,location=no,directories=no,status=no,menubar=no,scrollbars=yes,resizable,copyhistory=no')\");"),
        QStringLiteral("if(fenetre1 != null) if(!fenetre1.closed) fenetre1.close();"),
        QStringLiteral("eval(\"var fenetre1=window.open(path,name,'width='+w+',height='+h+',screenX=0,screenY=0,top=0,left=0','toolbar=no,location=no,directories=no,status=no,menubar=no,scrollbars=yes,resizable,copyhistory=no')\");"),
        QStringLiteral("};"),
        QStringLiteral("</script>"),
    };
    QString block;
    for (const QString& line : lines)
        block += kCrLf + line;
    return block + kCrLf;
}

QString gallery_script()
{
    static const QStringList lines{
        QStringLiteral("\t<script type=\"text/javascript\">"),
        QStringLiteral("// The pictures come from the catalog written into the page (the \"xmldso\""),
        QStringLiteral("// block), read as plain elements: no browser of today binds data islands."),
        QStringLiteral("var pages = [], pos = 0, count = 0;"),
        QStringLiteral("(function () {"),
        QStringLiteral("var island = document.getElementById(\"xmldso\");"),
        QStringLiteral("if (!island) return;"),
        QStringLiteral("island.style.display = \"none\";"),
        QStringLiteral("var defs = island.getElementsByTagName(\"def\");"),
        QStringLiteral("for (var d = 0; d < defs.length; d++) {"),
        QStringLiteral("var page = [];"),
        QStringLiteral("for (var i = 0; i < 6; i++) { var e = defs[d].getElementsByTagName(\"i\" + i)[0]; page.push(e ? e.textContent : \"\"); }"),
        QStringLiteral("pages.push(page);"),
        QStringLiteral("}"),
        QStringLiteral("count = pages.length;"),
        QStringLiteral("})();"),
        QStringLiteral("function showpos()"),
        QStringLiteral("{"),
        QStringLiteral("var cur = document.getElementById(\"cur\");"),
        QStringLiteral("if (cur) cur.innerHTML = count ? pos + 1 : 0;"),
        QStringLiteral("var page = pages[pos] || [];"),
        QStringLiteral("for (var i = 0; i < 6; i++) {"),
        QStringLiteral("var img = document.getElementById(\"img\" + i), cap = document.getElementById(\"cap\" + i);"),
        QStringLiteral("if (!img || !cap) continue;"),
        QStringLiteral("if (page[i]) { img.src = page[i]; img.style.visibility = \"visible\"; } else img.style.visibility = \"hidden\";"),
        QStringLiteral("cap.textContent = page[i] || \"\";"),
        QStringLiteral("}"),
        QStringLiteral("}"),
        QStringLiteral("function moveto(p)"),
        QStringLiteral("{"),
        QStringLiteral("pos = Math.max(0, Math.min(p, count - 1));"),
        QStringLiteral("showpos();"),
        QStringLiteral("}"),
        QStringLiteral("function movenext()"),
        QStringLiteral("{"),
        QStringLiteral("moveto(pos + 1);"),
        QStringLiteral("}"),
        QStringLiteral("function moveprevious()"),
        QStringLiteral("{"),
        QStringLiteral("moveto(pos - 1);"),
        QStringLiteral("}"),
        QStringLiteral("document.write('<table border=0 width=350 bgcolor=#c1c1c1 cellpadding=5>');"),
        QStringLiteral("document.write('<tr><td align=center colspan=2>Current page: <span id=\"cur\">' + (count ? 1 : 0) + '</span>/' + count + '</td></tr>');"),
        QStringLiteral("document.write('<tr>');"),
        QStringLiteral("for (var i = 0; i < 6; i++)"),
        QStringLiteral("{"),
        QStringLiteral("if (i == 2 || i == 4) document.write('</tr><tr>');"),
        QStringLiteral("document.write('<td align=center style=\"font-family:Verdana;font-size:12px;font-weight:bold\">');"),
        QStringLiteral("document.write('<div valign=middle style=\"position:relative;overflow:auto;height:125px;text-align:center\">');"),
        QStringLiteral("document.write('<img id=\"img' + i + '\" border=2 width=160>');"),
        QStringLiteral("document.write('</div>');"),
        QStringLiteral("document.write('<br><span id=\"cap' + i + '\"></span>');"),
        QStringLiteral("document.write('</td>');"),
        QStringLiteral("}"),
        QStringLiteral("document.write('</tr>');"),
        QStringLiteral("document.write('<tr><td align=center colspan=2>');"),
        QStringLiteral("document.write('<input type=button value=\"   First   \" onclick=\"moveto(0)\">');"),
        QStringLiteral("document.write('<input type=button value=\"Previous\" onclick=\"moveprevious()\">');"),
        QStringLiteral("document.write('<input type=button value=\"    Next    \" onclick=\"movenext()\">');"),
        QStringLiteral("document.write('<input type=button value=\"    Last    \" onclick=\"moveto(count - 1)\">');"),
        QStringLiteral("document.write('<select onchange=\"moveto(parseInt(this.value))\">');"),
        QStringLiteral("document.write('<option value=\"0\" selected>1</option>');"),
        QStringLiteral("for (var i = 1; i < count / 10; i++) document.write('<option value=\"' + (i * 10 - 1) + '\">' + (i * 10) + '</option>');"),
        QStringLiteral("document.write('</select>');"),
        QStringLiteral("document.write('</td>');"),
        QStringLiteral("document.write('</tr>');"),
        QStringLiteral("document.write('</table>');"),
        QStringLiteral("showpos();"),
        QStringLiteral("</script>"),
    };
    // The lines are joined without a leading or trailing CRLF. The script needs the "xmldso"
    // element from data_island and shows six pictures per catalog "def" entry. Its jump list
    // offers every tenth page: with 35 entries, i runs from 1 to 3, giving the labels 10, 20 and
    // 30 with the values 9, 19 and 29.
    return lines.join(kCrLf);
}

QString credit_line(const PageContext& ctx)
{
    return QStringLiteral("<center><span class=home>Provided by <a href=\"") + ctx.makerSite
        + QStringLiteral("\" target=\"_blank\" class=home>") + ctx.makerName
        + QStringLiteral("</a></span>&nbsp;</center>");
}

QString logo_image(const PageContext& ctx)
{
    // The logo comes from ctx.directoryHost, not from this server.
    return QStringLiteral("<img src='http://") + ctx.directoryHost
        + QStringLiteral("/images/qelta.gif' border=0 width=72 height=23>");
}

QString webcam_block(const PageContext& ctx)
{
    // When imageWidth is zero, a fixed picture is shown in place of the live stream.
    if (ctx.imageWidth == 0)
        return QStringLiteral("<center><img src=\"Vyx_webcam_closed.jpg\" width=160 height=120 border=2></center>");
    // The live stream of this server, addressed relative to the page so that
    // it works by whatever address the visitor came; where a browser cannot
    // show a stream, the still picture is reloaded every second instead.
    return QStringLiteral("<center><img src=\"/stream.mjpg\" width=160 height=120 border=0 alt=\"Webcam\" "
                          "onerror=\"this.onerror=null;var i=this;setInterval(function(){i.src='/qelta.jpg?'+"
                          "Date.now()},1000)\"></center>");
}

QString data_island(const QString& catalog)
{
    // Only CRLF pairs are removed; a lone line feed stays in the catalog text.
    QString text = catalog;
    text.remove(kCrLf);
    return QStringLiteral("<xml id=\"xmldso\" async=\"false\">") + text + QStringLiteral("</xml>");
}

QString left_column(const QString& menuRows, const QString& counter, const PageContext& ctx)
{
    // The inner menu table has the HOME link first, then the given menu rows, then the counter in
    // the last row, inserted as given.
    const QString menu = QStringLiteral("<table width=165 border=0 cellspacing=1><tr><td class=home><a href=\"")
        + ctx.base() + QStringLiteral("\" class=home>HOME</a></td></tr>") + menuRows
        + QStringLiteral("<tr><td class=home>") + counter + QStringLiteral("</td></tr></table>");
    // The outer column stacks the chatroom link, the webcam, the link to all webcams and the menu
    // table, in that order. Both pop-up links call the centerWindow function from script_block.
    return QStringLiteral("<table width=173 border=1 cellspacing=1>")
        + QStringLiteral("<tr><td class=chat><a href=\"javascript:centerWindow('chatroom','") + ctx.base()
        + QStringLiteral("/qeltachat.html',400,300)\" class=chat>Chatroom</a></td></tr>")
        + QStringLiteral("<tr><td class=home>") + webcam_block(ctx) + QStringLiteral("</td></tr>")
        + QStringLiteral("<tr><td class=chat><a href=\"javascript:centerWindow('webcams','http://")
        + ctx.directoryHost + QStringLiteral("/qelta-webcams.php3',415,300)\" class=chat>All webcams</a></td></tr>")
        + QStringLiteral("<tr><td class=home>") + menu + QStringLiteral("</td></tr>") + QStringLiteral("</table>");
}

QString rich_text_section(const QString& richText)
{
    // An empty rich text yields no table at all, so the page has nothing between the HTML section
    // and the images.
    if (richText.isEmpty())
        return {};
    return QStringLiteral("<table><tr><Td valign=top align=center width=480 background-color=\"#87C9C8\">")
        + richText + QStringLiteral("</TD></TR></TABLE><br>");
}

QString ads_block(const QString& ads)
{
    // An absolutely placed box over the top banner; when ads is empty, the edit hint is shown
    // instead.
    return QStringLiteral("<div style=\"position:absolute;overflow:scroll;overflow:auto;top:8;left:220;height:64;width:472;\">")
        + QStringLiteral("<table cellspacing=0 cellpadding=0 border=1 width=\"470\" height=\"62\" bordercolor=black bgcolor=\"#87C9C8\"><tr><td valign=middle align=center>")
        + (ads.isEmpty() ? edit_hint("HTML Ads") : ads) + QStringLiteral("</td></tr></table></div>");
}

QString html_section(const QString& code)
{
    // When the conversion yields an empty string, the edit hint is shown in its place.
    QString h = convertir_chaine(code, u"HTML");
    if (h.isEmpty())
        h = edit_hint("HTML page");
    return QStringLiteral("<table><tr><Td valign=top align=left width=480 background-color=\"#87C9C8\">") + h
        + QStringLiteral("</TD></TR></TABLE><br>");
}

PageHalves assemble_page_halves(const PageSections& s, const PageContext& ctx)
{
    // A non-breaking space keeps the red title cell from being empty when no title is set.
    const QString title = ctx.title.isEmpty() ? QStringLiteral("&nbsp;") : ctx.title;
    const QString mailLink = QStringLiteral("<a href=\"mailto:") + ctx.email + QStringLiteral("\" class=home>")
        + ctx.email + QStringLiteral("</a>");
    PageHalves halves;
    QString& page = halves.before;
    // Reserves room for the fixed markup plus the variable sections, so the appends below seldom
    // regrow the string.
    page.reserve(16384 + s.leftColumn.size() + s.htmlSection.size() + s.dataIsland.size() + s.adsBlock.size());
    // The catalog island goes inside the head. The small script sends the whole window to the
    // site's base address whenever the page is shown inside a frame.
    page += QStringLiteral("<HTML><HEAD><TITLE>") + ctx.programTitle + QStringLiteral("</TITLE>") + s.dataIsland
        + QStringLiteral("<script langage=javascript>") + kCrLf + QStringLiteral("<!--") + kCrLf
        + QStringLiteral("if (self!=top) top.location.href=\"") + ctx.base() + QStringLiteral("\";") + kCrLf
        + QStringLiteral("//-->") + kCrLf + QStringLiteral("</script>") + kCrLf + QStringLiteral("</HEAD><BODY>");
    page += style_block();
    page += script_block();
    page += QStringLiteral("<table border=0 cellpadding=0 cellspacing=0 width=730><tr><td width=180 height=90 align=center>"
                           "<table border=5 cellpadding=0 cellspacing=0 align=center><tr bgcolor=white><td valign=bottom>")
        + logo_image(ctx)
        + QStringLiteral("</td></tr></table></td>"
                         "<td width=550 background=\"Vyx_img_menu_haut.gif\" align=center valign=bottom><p class=lien4>")
        + s.adsBlock + QStringLiteral("</td></tr></table>");
    page += QStringLiteral("<TABLE cellspacing=0 width=727><TR height=20><TD align=center width=185>") + credit_line(ctx)
        + QStringLiteral("</TD><TD bgcolor=Red align=center><b>") + title + QStringLiteral("</b></TD></TR></TABLE>");
    page += QStringLiteral("<TABLE border=0 width=730><TR><TD valign=top width=175>");
    page += s.leftColumn;
    page += QStringLiteral("</TD><TD valign=top align=center>");
    // The split falls after the HTML section. Everything from the images to the closing tags,
    // including the email footer, goes into the second half.
    page += s.htmlSection;
    // The rich-text section goes here.
    halves.after = s.images
        + QStringLiteral("</TD></TR><tr height=70><td colspan=2 valign=bottom align=right><hr>Email ") + ctx.userLogin
        + QStringLiteral(": ") + mailLink + QStringLiteral("</td></tr></TABLE>") + QStringLiteral("</BODY></HTML>");
    return halves;
}

QString assemble_page(const PageSections& s, const PageContext& ctx)
{
    // Same order as assemble_page_ansi: the first half, the rich-text section, then the second
    // half.
    PageHalves halves = assemble_page_halves(s, ctx);
    QString page = std::move(halves.before);
    page.reserve(page.size() + s.richTextSection.size() + halves.after.size());
    page += s.richTextSection;
    page += halves.after;
    return page;
}

// Makes the same markup as rich_text_section, but as bytes, so a large rich text is never
// converted as a whole string.
QByteArray rich_text_section_ansi(const QString& richText)
{
    if (richText.isEmpty())
        return {};
    const QByteArray head = "<table><tr><Td valign=top align=center width=480 background-color=\"#87C9C8\">";
    const QByteArray tail = "</TD></TR></TABLE><br>";
    // Straight into one buffer: the converted text can be tens of
    // megabytes, and each whole copy of it would cost as much again.
    QByteArray out(head.size() + richText.size() + tail.size(), Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, head.constData(), size_t(head.size()));
    p += head.size();
    for (QChar c : richText) {
        const char16_t u = c.unicode();
        // ASCII units are copied as they are. Other units go through core::ansi_byte, and a
        // negative result, meaning no byte for that unit, is written as '?'.
        if (u < 0x80) {
            *p++ = char(u);
        } else {
            const int b = core::ansi_byte(u);
            *p++ = char(b < 0 ? '?' : b);
        }
    }
    std::memcpy(p, tail.constData(), size_t(tail.size()));
    return out;
}

QByteArray assemble_page_ansi(const PageSections& s, const PageContext& ctx, const QByteArray& richTextSection)
{
    // Only the two halves are converted. The rich-text section is already bytes and is inserted
    // unchanged.
    const PageHalves halves = assemble_page_halves(s, ctx);
    const QByteArray before = core::to_ansi(halves.before);
    const QByteArray after = core::to_ansi(halves.after);
    QByteArray page;
    page.reserve(before.size() + richTextSection.size() + after.size());
    page += before;
    page += richTextSection;
    page += after;
    return page;
}

} // namespace korvane::site
