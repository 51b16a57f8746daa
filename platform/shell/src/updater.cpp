/*
 * Asks an update server whether a newer release exists, downloads its package and hands back the
 * bytes only after their signature and signed label have been checked. make() sets up the version,
 * key, target and endpoint that the other steps read. check() turns the server's JSON into an
 * UpdateRecord, and download() fetches the package that record names and runs verify() on it
 * before returning. Versions that failed are remembered separately, in a file or, when that cannot
 * be written, in an in-memory list if the options supply one; failed_updates() merges the two.
 */
#include "qv/shell/update_client.h"

#include <optional>
#include <utility>

#include "qv/atomic_file.h"
#include "qv/json.h"
#include "qv/url.h"

namespace qv::shell {
namespace {

constexpr std::string_view kTarget = "{{target}}";
constexpr std::string_view kArch = "{{arch}}";
constexpr std::string_view kVersion = "{{current_version}}";
// The remembered versions take a few dozen bytes; a larger file is not read (nothing counts as remembered).
constexpr std::uint64_t kMaxFailedUpdateFileBytes = 64 * 1024;

// The search resumes after the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and the loop ends. For "a/{{arch}}" and "x86_64", the match at
// 2 is replaced and the next search starts at 8.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

bool loopback_host(const Url& url) {
  const std::string host = url.host();
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// An answer without version, url or signature, or with one of them empty, is an error and not "no
// update". Only the notes and the date may be absent; they then become empty strings.
Result<UpdateRecord> read_record(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return fail("resposta do servidor de atualização ilegível");
  UpdateRecord r;
  auto version = json::get_string(*doc, "version");
  auto url = json::get_string(*doc, "url");
  auto signature = json::get_string(*doc, "signature");
  if (!version || !url || !signature || version->empty() || url->empty() || signature->empty()) {
    return fail("resposta do servidor de atualização incompleta (versão, endereço e assinatura)");
  }
  r.version = std::move(*version);
  r.url = std::move(*url);
  r.signature = std::move(*signature);
  r.notes = json::get_string(*doc, "notes").value_or("");
  r.pub_date = json::get_string(*doc, "pub_date").value_or("");
  return r;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Reads blank-separated name:value fields in any order, such as "version:1.2.0 target:linux
// arch:x86_64". All three must be present, so empty text is refused as well; verify() relies on
// that to get the same message for a missing comment.
Result<ReleaseLabel> parse_release_label(std::string_view text) {
  const std::string refused = "a assinatura da atualização não diz versão, destino e arquitetura";
  std::optional<std::string> version, target, arch;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::string_view field = text.substr(at, end - at);
    // Moved on before the checks below, so that each "continue" goes to the next field and cannot
    // loop on this one.
    at = end;
    // Only the first colon separates, so a value may contain further colons. Words without a colon
    // and unknown names are skipped, which leaves room for other text in the comment.
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    std::optional<std::string>* slot = name == "version"  ? &version
                                       : name == "target" ? &target
                                       : name == "arch"   ? &arch
                                                          : nullptr;
    if (slot == nullptr) continue;
    // A repeated name is refused rather than letting the first or last one win, and so is a name
    // with nothing after its colon.
    if (slot->has_value() || colon + 1 == field.size()) return fail(refused);
    *slot = std::string(field.substr(colon + 1));
  }
  if (!version || !target || !arch) return fail(refused);
  return ReleaseLabel{std::move(*version), std::move(*target), std::move(*arch)};
}

std::string_view update_target() {
  return "linux";
}

// `doing` is an infinitive that completes the sentence after "ao", for example "baixar a
// atualização". Kinds without a case of their own get the general network text.
std::string update_network_text(const http::Error& e, std::string_view doing) {
  using K = http::Error::Kind;
  switch (e.kind) {
    case K::connect:
      return std::string("servidor de atualização inacessível ao ") + std::string(doing);
    case K::timeout:
      return std::string("o servidor de atualização parou de responder ao ") + std::string(doing);
    case K::tls:
      return std::string("conexão segura com o servidor de atualização falhou ao ") + std::string(doing);
    case K::too_large:
      return std::string("resposta grande demais ao ") + std::string(doing);
    case K::cancelled:
      return std::string("cancelado ao ") + std::string(doing);
    default:
      return std::string("falha de rede ao ") + std::string(doing);
  }
}

// Fixed when the program is built, not read from the machine. The same spelling fills the
// endpoint's placeholder and must equal the signed label's arch exactly, so changing a name here
// makes packages labelled with the old one fail in verify().
std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// Nothing is returned unless the version, the key and the finished endpoint are all acceptable, so
// the other methods use these members without checking them again.
Result<Updater> Updater::make(std::string_view endpoint_template, std::string_view pubkey_base64,
                              std::string_view current_version, UpdaterOptions options) {
  Updater u;
  u.options_ = std::move(options);
  auto version = parse_semver(current_version);
  if (!version) return fail("versão do app ilegível: " + std::string(current_version));
  u.current_ = std::move(*version);
  auto key = crypto::parse_public_key_base64(pubkey_base64);
  if (!key) return fail("chave de verificação das atualizações inválida");
  u.key_ = *key;
  // Set before the endpoint is built, which needs it; verify() later compares the signed label
  // with this same value.
  u.target_ = u.options_.target.empty() ? std::string(update_target()) : u.options_.target;
  std::string endpoint(endpoint_template);
  endpoint = replace_all(std::move(endpoint), kTarget, u.target_);
  endpoint = replace_all(std::move(endpoint), kArch, update_arch());
  endpoint = replace_all(std::move(endpoint), kVersion, current_version);
  u.endpoint_ = std::move(endpoint);
  // Checked after the placeholders are filled in, since the address that will really be requested
  // is what counts. It reads options_, which is why those are stored first.
  if (auto ok = u.allowed_url(u.endpoint_); !ok) return fail("endereço de atualização: " + ok.error());
  return u;
}

// Applied to the endpoint and to package addresses alike. Plain http passes only when the options
// allow it and the host is this machine.
Status Updater::allowed_url(std::string_view text) const {
  auto url = Url::parse(text);
  if (!url) return fail("endereço inválido");
  if (url->scheme() == "https") return {};
  if (url->scheme() == "http" && options_.allow_loopback_http && loopback_host(*url)) return {};
  return fail("só endereços https são aceitos");
}

// An empty optional means there is nothing to install: either status 204 or an offer that is not
// newer. Failures to reach or understand the server come back as errors instead.
Result<std::optional<UpdateRecord>> Updater::check(const http::CancelPtr& cancel) const {
  http::Request request;
  request.url = endpoint_;
  request.headers.push_back({"Accept", "application/json"});
  request.connect_timeout = options_.connect_timeout;
  request.idle_timeout = options_.idle_timeout;
  request.min_rate = options_.min_rate;
  request.max_body_bytes = options_.max_check_bytes;
  auto response = http::perform(request, cancel);
  if (!response) return fail(update_network_text(response.error(), "procurar atualização"));
  if (response->status == 204) return std::optional<UpdateRecord>();
  if (response->status < 200 || response->status > 299) {
    return fail("o servidor de atualização respondeu " + std::to_string(response->status));
  }
  auto record = read_record(response->body);
  if (!record) return fail(record.error());
  // A version that fails here is remembered, and the remembered list must fit what is read back of it.
  if (record->version.size() > kMaxVersionBytes) {
    return fail("versão longa demais na resposta do servidor de atualização: " +
                std::to_string(record->version.size()) + " bytes, o máximo é " +
                std::to_string(kMaxVersionBytes));
  }
  auto offered = parse_semver(record->version);
  // Parsed before the comparison, because the order is that of semantic versions and not of text:
  // 1.10.0 is newer than 1.9.0, though it sorts lower as a string.
  if (!offered) return fail("versão ilegível na resposta do servidor de atualização: " + record->version);
  // Only a newer version is an update; the same or an older one is never downloaded.
  if (compare_semver(*offered, current_) <= 0) return std::optional<UpdateRecord>();
  if (auto ok = allowed_url(record->url); !ok)
    return fail("endereço do pacote de atualização: " + ok.error());
  return std::optional<UpdateRecord>(std::move(*record));
}

// The signature is checked over the package first, and only then is the label in its comment read
// and believed. The key id is compared before that to give a wrong key its own message.
Status Updater::verify(const UpdateRecord& update, std::string_view package) const {
  auto signature = crypto::parse_signature_base64(update.signature);
  if (!signature) return fail("assinatura da atualização ilegível");
  if (signature->key_id != key_.key_id) return fail("a atualização foi assinada com outra chave");
  if (!crypto::verify(key_, *signature, package)) return fail("assinatura da atualização não confere");
  // The record is not signed: what the package is comes from the signed trusted comment alone, so a
  // host cannot offer an older release, or another system's, under a newer number.
  if (!signature->trusted_comment) return fail(parse_release_label("").error());
  auto label = parse_release_label(*signature->trusted_comment);
  if (!label) return fail(label.error());
  // Compared as text, so the server must offer the version exactly as the signed label spells it.
  if (label->version != update.version) {
    return fail("a atualização assinada é a versão " + label->version + ", não a " + update.version +
                " oferecida");
  }
  if (label->target != target_) return fail("a atualização é para outro app ou sistema: " + label->target);
  if (label->arch != update_arch()) return fail("a atualização é para outro processador: " + label->arch);
  return newer_than_running(label->version);
}

// With 1.4.0 running, 1.3.9 compares below zero and is always refused, while 1.4.0 gives zero and
// passes only with accept_same_version. check() does not look at that option and treats an equal
// version as no update.
Status Updater::newer_than_running(std::string_view version) const {
  auto offered = parse_semver(version);
  if (!offered) return fail("versão ilegível na atualização: " + std::string(version));
  const int order = compare_semver(*offered, current_);
  if (order < 0 || (order == 0 && !options_.accept_same_version)) {
    return fail("a versão " + std::string(version) + " não é mais nova que a instalada");
  }
  return {};
}

Result<std::string> Updater::download(const UpdateRecord& update, const http::CancelPtr& cancel) const {
  // Checked here as well as in check(), since the record comes from the caller.
  if (auto ok = allowed_url(update.url); !ok) return fail("endereço do pacote de atualização: " + ok.error());
  http::Request request;
  request.url = update.url;
  request.connect_timeout = options_.connect_timeout;
  request.idle_timeout = options_.idle_timeout;
  request.min_rate = options_.min_rate;
  request.max_body_bytes = options_.max_package_bytes;
  auto response = http::perform(request, cancel);
  if (!response) {
    // Told apart from the general text because the limit here is max_package_bytes, which also
    // bounds how much of the package is held in memory.
    if (response.error().kind == http::Error::Kind::too_large)
      return fail("pacote de atualização grande demais");
    return fail(update_network_text(response.error(), "baixar a atualização"));
  }
  if (response->status < 200 || response->status > 299) {
    return fail("o servidor de atualização respondeu " + std::to_string(response->status) +
                " ao baixar o pacote");
  }
  // Nothing looks at the bytes before the signature holds.
  if (auto ok = verify(update, response->body); !ok) return fail(ok.error());
  return std::move(response->body);
}

// Reads the file anew on each call. No configured file, or one that cannot be read, gives an empty
// list and no error.
FailedUpdates Updater::stored_failures() const {
  if (options_.failed_update_file.empty()) return {};
  auto text = read_file(options_.failed_update_file, kMaxFailedUpdateFileBytes);
  if (!text) return {};
  return parse_failed_updates(*text);
}

FailedUpdates Updater::unsaved_failures() const {
  return options_.unsaved_failures ? options_.unsaved_failures->list() : FailedUpdates{};
}

// The stored entry wins when both lists have the same version. unsaved_failures() returns its list
// by value, so moving entries out of it leaves the shared list intact.
FailedUpdates Updater::failed_updates() const {
  FailedUpdates all = stored_failures();
  for (FailedUpdate& unsaved : unsaved_failures()) {
    if (!find_failed_update(all, unsaved.version)) all.push_back(std::move(unsaved));
  }
  return all;
}

std::optional<FailedUpdate> Updater::failed_update(std::string_view version) const {
  return find_failed_update(failed_updates(), version);
}

// Leaves the reason empty, whereas remember_refused() fills it with the text it is given.
Status Updater::remember_failed_start(std::string_view version) const {
  return remember({std::string(version), {}});
}

Status Updater::remember_refused(std::string_view version, std::string_view why) const {
  return remember({std::string(version), std::string(why)});
}

// Tries the file first and falls back to the list in memory. The storing error is returned even
// when the fallback took the version, so the caller can still report that it will not outlast this
// run by way of the file.
Status Updater::remember(FailedUpdate failed) const {
  const std::filesystem::path& file = options_.failed_update_file;
  auto store = [&]() -> Status {
    if (file.empty()) return fail("não há onde guardar a versão que falhou");
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(file.parent_path().string() + ": " + ec.message());
    // Read again just before writing, so the versions already in the file are carried over into
    // the new one.
    FailedUpdates list = stored_failures();
    add_failed_update(list, failed);
    return write_file_atomically(file, failed_updates_text(list), 0600);
  };
  Status stored = store();
  // Not fetched again in this run all the same.
  if (!stored && options_.unsaved_failures) options_.unsaved_failures->add(std::move(failed));
  return stored;
}

}  // namespace qv::shell
