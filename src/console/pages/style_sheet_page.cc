// The console's style sheet, served from the binary: the pages load nothing from
// anywhere else (their Content-Security-Policy allows this sheet only). Plain, readable
// at a phone's width, light or dark as the browser prefers.
#include "console/page_table.h"

namespace ludora {
namespace {

// Holds the console's whole style sheet as one string literal and answers requests with it, so
// serving it reads no file. The colours are custom properties on :root, set once for light and
// replaced in the dark block; the rules below refer to them with var(), so a new colour needs a
// value in both places. The exception is the white text of buttons, which is the same in both
// schemes. The literal ends at the first closing parenthesis followed by css and a quote, so that
// sequence must not occur in the rules.
constexpr const char kStyleSheet[] = R"css(
:root { color-scheme: light dark; --fg: #1d2430; --muted: #667085; --line: #d0d5dd;
  --card: #f6f7f9; --accent: #2563eb; --bad: #b42318; --good: #067647; --field: #fff; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e4e7ec; --muted: #98a2b3; --line: #344054; --card: #1d2433;
    --accent: #60a5fa; --bad: #f97066; --good: #47cd89; --field: #101828; }
}
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 72rem; padding: 0 1.5rem 3rem; color: var(--fg);
  font: 15px/1.5 system-ui, sans-serif; }
header { border-bottom: 1px solid var(--line); margin-bottom: 1rem; }
nav { display: flex; flex-wrap: wrap; gap: .4rem 1.2rem; align-items: center; padding: .7rem 0; }
nav .brand { font-weight: 700; }
nav .who { margin-left: auto; color: var(--muted); }
nav form { display: inline; margin: 0; }
a { color: var(--accent); }
h1 { font-size: 1.45rem; margin: .4rem 0 1rem; }
h2 { font-size: 1.1rem; margin: 1.8rem 0 .6rem; }
.muted, .hint { color: var(--muted); }
.hint { display: block; font-size: .85rem; }
.flash { padding: .55rem .8rem; border-radius: .4rem; border: 1px solid var(--line); }
.flash.ok { border-color: var(--good); color: var(--good); }
.flash.error, .error { border-color: var(--bad); color: var(--bad); }
table { border-collapse: collapse; width: 100%; margin: .4rem 0 1rem; }
th, td { text-align: left; padding: .35rem .6rem; border-bottom: 1px solid var(--line);
  vertical-align: top; }
th { font-weight: 600; font-size: .9rem; color: var(--muted); }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
td form { margin: 0; }
td button { padding: .1rem .6rem; font-size: .85rem; }
form { margin: .4rem 0 1rem; }
form.filter, form.inline { display: flex; flex-wrap: wrap; gap: .4rem 1rem; align-items: end; }
.field { margin: .5rem 0; }
.field label { display: block; font-size: .9rem; font-weight: 600; }
input, select, textarea { font: inherit; color: inherit; background: var(--field);
  border: 1px solid var(--line); border-radius: .35rem; padding: .35rem .5rem;
  min-width: 16rem; max-width: 100%; }
input[type=number] { min-width: 7rem; width: 9rem; }
textarea { width: 100%; }
button { font: inherit; border-radius: .35rem; padding: .35rem .9rem; cursor: pointer;
  border: 1px solid var(--accent); background: var(--accent); color: #fff; }
button.danger { background: transparent; color: var(--bad); border-color: var(--bad); }
nav button { background: transparent; color: var(--accent); border-color: var(--line); }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(13rem, 1fr)); gap: .7rem; }
.card { background: var(--card); border-radius: .5rem; padding: .7rem .9rem; }
.card b { display: block; font-size: 1.3rem; font-variant-numeric: tabular-nums; }
.pager a { margin-right: .6rem; }
.groups { display: grid; grid-template-columns: repeat(auto-fill, minmax(17rem, 1fr)); gap: 0 1rem; }
.field.check { display: flex; gap: .5rem; align-items: center; }
.field.check input { min-width: 0; }
.field.check label { display: inline; }
textarea.carried { font-family: ui-monospace, monospace; font-size: .9rem; }
)css";

}  // namespace

// Neither parameter is named, because the reply is the same for every request and reads nothing
// from the console's context. The status stays what a new PageReply has.
PageReply ServeStyleSheet(PageRequest&, const ConsoleContext&) {
  PageReply reply;
  // Browsers ignore a linked sheet of another type on a standards-mode page, so the type has to be
  // text/css.
  reply.content_type = "text/css; charset=utf-8";
  // The literal starts right after its opening parenthesis, so the body begins with an empty line,
  // which CSS ignores.
  reply.body = kStyleSheet;
  // A browser may reuse its copy for 3600 seconds, one hour, without asking again. After a change
  // to the rules, pages can therefore appear with the old ones for up to an hour, as long as the
  // sheet's address stays the same.
  reply.headers.emplace_back("Cache-Control", "max-age=3600");
  return reply;
}

}  // namespace ludora
