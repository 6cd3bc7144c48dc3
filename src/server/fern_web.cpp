/*
 * Serves a self-contained phone page and turns its three JSON calls into operations on a Zugang.
 * Each call takes the same path: json_body checks media type, syntax and outer shape, text_field
 * or zugriff_of pulls out the strings, and only then is the Zugang asked. A refusal travels as a
 * finished Antwort in the error side of std::expected and is returned unchanged. No state is kept
 * here: code, token and snapshot live in the Zugang passed in, while the page keeps its token in
 * sessionStorage. A login must come first, because the other two calls answer 401 without the
 * token it returns.
 */
#include "server/fern_web.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "common/json/strict.hpp"

namespace zv::server::fern_web {
namespace {

namespace strict = common::json;

constexpr std::string_view kJson = "application/json";

// After login the page polls /fernbedienung/stand every second, and once more 250 ms after a key
// press so the new state shows sooner. A 401 from either call removes the stored token, stops the
// timer and shows the login form again; a network error only shows a message, and polling goes on.
// The four button ids are also the key names sent to /fernbedienung/taste, so they must match the
// names the Zugang accepts. Everything between the delimiters is sent to the phone as it stands.
constexpr std::string_view kSeite = R"HTML(<!doctype html>
<html lang="de"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="robots" content="noindex"><title>ZentaVio · Fernbedienung</title>
<style>
:root{--bg:#eef0f1;--card:#fafbfb;--ink:#1f262e;--muted:#64748b;--line:#dfe3e4;--primary:#0e8a80;--on:#fff}
@media (prefers-color-scheme:dark){:root{--bg:#0f1416;--card:#171e20;--ink:#e4eae9;--muted:#93a3a1;--line:#263133;--primary:#3fbfb2;--on:#0f1416}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font-family:-apple-system,'Segoe UI',system-ui,sans-serif;font-size:17px}
.wrap{max-width:480px;margin:0 auto;padding:calc(16px + env(safe-area-inset-top)) calc(16px + env(safe-area-inset-right)) calc(16px + env(safe-area-inset-bottom)) calc(16px + env(safe-area-inset-left))}
header{font-weight:700;font-size:20px;margin-bottom:16px;display:flex;align-items:center;gap:8px}
.dot{width:10px;height:10px;border-radius:50%;background:var(--line)}.dot.on{background:var(--primary)}
.card{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:16px 18px;margin-bottom:12px}
.muted{color:var(--muted)}.err{color:#c0392b;min-height:1.4em}
input{font-size:28px;width:100%;padding:10px;letter-spacing:.2em;text-align:center;border:1px solid var(--line);border-radius:10px;background:var(--bg);color:var(--ink)}
button{width:100%;min-height:56px;font-size:18px;border:0;border-radius:12px;background:var(--primary);color:var(--on);margin-top:10px}
button:disabled{opacity:.4}#haupt{min-height:96px;font-size:22px}
.row{display:flex;gap:10px}.row button{flex:1}
#titel{font-size:20px;font-weight:600;margin:4px 0}
</style></head>
<body><div class="wrap">
<header><span class="dot" id="dot"></span>ZentaVio · <span id="kopf"></span></header>
<form id="login" class="card"><p id="hilfe" class="muted"></p>
<input id="code" inputmode="numeric" autocomplete="one-time-code" maxlength="10">
<div id="lerr" class="err"></div><button id="verbinden" type="submit"></button></form>
<div id="steuer" hidden>
<div class="card"><div id="gewaehlt" class="muted"></div><div id="titel">—</div><div id="info" class="muted"></div></div>
<button id="haupt">—</button>
<div class="row"><button id="zurueck"></button><button id="vor"></button></div>
<div class="row"><button id="aufloesen"></button></div>
<div id="serr" class="err"></div></div>
</div>
<script>
(function(){
var de=(navigator.language||'').toLowerCase().indexOf('de')===0;
if(!de)document.documentElement.lang='en';
var T=de?{titel:'Fernbedienung',fernHilfe:'Code eingeben, den das Cockpit unter „Handy als Fernbedienung“ zeigt.',fernVerbinden:'Verbinden',fern_falsch:'Der Code stimmt nicht oder gilt nicht mehr. Bei Bedarf im Cockpit einen neuen Code anzeigen.',fern_gesperrt:'Zu viele falsche Versuche. Bitte im Cockpit einen neuen Code anzeigen.',fern_abgelaufen:'Der Code ist abgelaufen. Bitte im Cockpit einen neuen Code anzeigen.',fern_kein_code:'Kein gültiger Code. Bitte im Cockpit einen neuen Code anzeigen.',fernBeendet:'Der Zugang wurde beendet. Für einen neuen Zugang den Code aus dem Cockpit eingeben.',fernGewaehlt:'Gewählt im Cockpit',fernVor:'Vor ›',fernZurueck:'‹ Zurück',fernAufloesen:'Auflösen',fernKeineSession:'Keine laufende Session.',fernAntworten:'{1} von {2} haben geantwortet',fernOffen:'Offen: ',fernHaupt:'Hauptknopf (noch keine Aktion)',netz:'Keine Verbindung zum Rechner.'}
:{titel:'Remote',fernHilfe:'Enter the code shown in the cockpit under “Phone as remote control”.',fernVerbinden:'Connect',fern_falsch:'The code is not correct or no longer valid. If necessary, show a new code in the cockpit.',fern_gesperrt:'Too many wrong attempts. Please show a new code in the cockpit.',fern_abgelaufen:'The code has expired. Please show a new code in the cockpit.',fern_kein_code:'No valid code. Please show a new code in the cockpit.',fernBeendet:'Access has ended. Enter the code from the cockpit for new access.',fernGewaehlt:'Selected in the cockpit',fernVor:'Next ›',fernZurueck:'‹ Back',fernAufloesen:'Reveal',fernKeineSession:'No session running.',fernAntworten:'{1} of {2} have answered',fernOffen:'Open: ',fernHaupt:'Main button (no action yet)',netz:'No connection to the computer.'};
var $=function(i){return document.getElementById(i)};
var KEY='zv-fernbedienung',timer=null;
$('kopf').textContent=T.titel;$('hilfe').textContent=T.fernHilfe;$('verbinden').textContent=T.fernVerbinden;
$('gewaehlt').textContent=T.fernGewaehlt;$('vor').textContent=T.fernVor;$('zurueck').textContent=T.fernZurueck;$('aufloesen').textContent=T.fernAufloesen;
function token(){return sessionStorage.getItem(KEY)}
function post(path,body){return fetch(path,{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify(body)})}
function zeigeLogin(text){sessionStorage.removeItem(KEY);if(timer){clearInterval(timer);timer=null}
$('steuer').hidden=true;$('login').hidden=false;$('dot').className='dot';$('lerr').textContent=text||''}
function zeigeSteuer(){$('login').hidden=true;$('steuer').hidden=false;$('dot').className='dot on';holen();if(!timer)timer=setInterval(holen,1000)}
function setze(s){var an=s&&s.session;var ids=['haupt','vor','zurueck','aufloesen'];
if(!an){$('titel').textContent='—';$('info').textContent=T.fernKeineSession;$('haupt').textContent='—';ids.forEach(function(i){$(i).disabled=true});return}
$('titel').textContent=s.titel||'—';var info=[];if(s.position)info.push(s.position);
if(s.offen&&s.offen!==s.titel)info.push(T.fernOffen+s.offen);
if(s.antworten!=null&&s.teilnehmende!=null)info.push(T.fernAntworten.replace('{1}',s.antworten).replace('{2}',s.teilnehmende));
$('info').textContent=info.join(' · ');
var h=$('haupt');h.textContent=s.haupt||'—';if(s.haupt)h.removeAttribute('aria-label');else h.setAttribute('aria-label',T.fernHaupt);
h.disabled=!!s.hauptAus;$('vor').disabled=!s.vor;$('zurueck').disabled=!s.zurueck;$('aufloesen').disabled=!s.aufloesen}
function holen(){var t=token();if(!t)return;post('/fernbedienung/stand',{t:t}).then(function(r){
if(r.status===401){zeigeLogin(T.fernBeendet);return}return r.json().then(function(s){$('serr').textContent='';setze(s)})})
.catch(function(){$('serr').textContent=T.netz})}
function taste(k){if(navigator.vibrate)navigator.vibrate(15);post('/fernbedienung/taste',{t:token(),taste:k}).then(function(r){
if(r.status===401){zeigeLogin(T.fernBeendet);return}$('serr').textContent='';setTimeout(holen,250)})
.catch(function(){$('serr').textContent=T.netz})}
['haupt','vor','zurueck','aufloesen'].forEach(function(k){$(k).addEventListener('click',function(){taste(k)})});
$('login').addEventListener('submit',function(e){e.preventDefault();var code=$('code').value.replace(/\D/g,'');
post('/fernbedienung/anmelden',{code:code}).then(function(r){return r.json().catch(function(){return {}}).then(function(j){
if(r.ok&&j.token){sessionStorage.setItem(KEY,j.token);$('lerr').textContent='';zeigeSteuer()}
else $('lerr').textContent=T['fern_'+j.fehler]||T.fern_falsch})}).catch(function(){$('lerr').textContent=T.netz})});
if(token())zeigeSteuer();else zeigeLogin('');
})();
</script></body></html>
)HTML";

// The replace handler turns invalid UTF-8 inside a string into the replacement character. With the
// library's default handler dump would throw on such text, and the request would end in an
// exception instead of an answer.
Antwort json_answer(int status, const nlohmann::json& body) {
  return Antwort{status,
                 {{"Content-Type", std::string(kJson)}},
                 body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}
Antwort text_answer(int status, std::string text) {
  return Antwort{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

// Accepts application/json and the application/...+json family, whatever the letter case or
// parameters. For "Application/JSON ; charset=utf-8" the cut at the semicolon leaves
// "Application/JSON ", the loop drops the trailing blank, and lowercasing makes it match. Without
// a semicolon find returns npos and substr keeps the whole value. An empty value and "text/json"
// are refused.
bool is_json_type(std::string_view ct) {
  const auto semi = ct.find(';');
  auto base = ct.substr(0, semi);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string lower(base);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "application/json" || (lower.starts_with("application/") && lower.ends_with("+json"));
}

// The body shared by the state and key calls. The key name is optional because the state call
// sends only the token; the key call itself refuses a request without one.
struct Zugriff {
  std::string t;
  std::optional<std::string> taste;
};

// The body as JSON of the expected shape, or the client error that refuses it.
std::expected<nlohmann::json, Antwort> json_body(const Anfrage& a, std::string_view record) {
  // The order of the checks decides the status: wrong media type 415, broken syntax 400, valid
  // JSON of another shape 422. Without the object check a body such as [1] would be reported as
  // lacking a field, since find on a non-object returns end().
  if (!is_json_type(a.content_type))
    return std::unexpected(text_answer(415, "Expected request with `Content-Type: application/json`"));
  auto parsed = strict::parse(a.body);
  if (!parsed) return std::unexpected(text_answer(400, "Failed to parse the request body as JSON"));
  if (!parsed->is_object())
    return std::unexpected(text_answer(
        422,
        "Failed to deserialize the JSON body into the target type: invalid type: expected " + std::string(record)));
  return std::move(*parsed);
}

// Builds the 422 text for a wrong field; a login body without a code yields "... target type:
// missing field `code` in struct Anmeldung".
Antwort shape_error(std::string_view record, std::string_view detail) {
  return text_answer(422, "Failed to deserialize the JSON body into the target type: " + std::string(detail) + " in " +
                              std::string(record));
}

// Nothing is converted: {"code":123456} is refused as an invalid type, because a number could not
// carry the leading zeros a code may have. An explicit null is an invalid type too, while an
// absent key is a missing field. An empty string passes and is left for the Zugang to judge.
std::expected<std::string, Antwort> text_field(const nlohmann::json& obj, const char* key, std::string_view record) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(shape_error(record, std::string("missing field `") + key + "`"));
  if (!it->is_string())
    return std::unexpected(shape_error(record, std::string("invalid type for field `") + key + "`"));
  return it->get<std::string>();
}

// Checks the shape only. Whether the token is the current one is decided later by the Zugang, so a
// malformed body gives 415, 400 or 422 and a stale token gives 401.
std::expected<Zugriff, Antwort> zugriff_of(const Anfrage& a) {
  constexpr std::string_view record = "struct Zugriff";
  auto body = json_body(a, record);
  if (!body) return std::unexpected(body.error());
  auto t = text_field(*body, "t", record);
  if (!t) return std::unexpected(t.error());
  Zugriff z{*t, std::nullopt};
  // An absent key name and an explicit null both become nullopt; any other value that is not a
  // string is refused with 422.
  if (const auto it = body->find("taste"); it != body->end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(shape_error(record, "invalid type for field `taste`"));
    z.taste = it->get<std::string>();
  }
  return z;
}

}  // namespace

// no-store keeps the browser from reusing an old copy of the page, whose script has to fit the
// calls below.
Antwort seite() {
  return Antwort{
      200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, std::string(kSeite)};
}

// A body that cannot be read is refused before the Zugang sees it, so it does not count as a wrong
// guess.
Antwort anmelden(fernbedienung::Zugang& zugang, const Anfrage& anfrage) {
  constexpr std::string_view record = "struct Anmeldung";
  auto body = json_body(anfrage, record);
  if (!body) return body.error();
  auto code = text_field(*body, "code", record);
  if (!code) return code.error();
  const auto result = zugang.anmelden(*code);
  // get_if returns a pointer into result, which is why the result has a name and outlives the
  // answer built from it. The variant has only two alternatives, so the std::get further down
  // cannot throw.
  if (const auto* token = std::get_if<fernbedienung::Token>(&result))
    return json_answer(200, {{"token", token->value}});
  // The page puts "fern_" before this reason to find its message, so "falsch" shows the text
  // fern_falsch; a reason without a text of its own falls back to that one.
  return json_answer(403, {{"fehler", std::get<fernbedienung::Abgelehnt>(result).grund}});
}

Antwort stand(fernbedienung::Zugang& zugang, const Anfrage& anfrage) {
  auto z = zugriff_of(anfrage);
  if (!z) return z.error();
  auto s = zugang.stand(z->t);
  // Only a missing optional means a refused token. A snapshot that is JSON null is still a value
  // and goes out as 200 with the body null, which the page shows as no running session.
  if (!s) return Antwort{401, {}, {}};
  return json_answer(200, *s);
}

Antwort taste(fernbedienung::Zugang& zugang, const Anfrage& anfrage) {
  auto z = zugriff_of(anfrage);
  if (!z) return z.error();
  // The key is tested first because it is dereferenced in the same condition. A missing key, a key
  // name the Zugang does not know and a token that does not match all give the same 401, as the
  // Zugang reports no more than false.
  if (!z->taste || !zugang.taste(z->t, *z->taste)) return Antwort{401, {}, {}};
  return Antwort{204, {}, {}};
}

}  // namespace zv::server::fern_web
