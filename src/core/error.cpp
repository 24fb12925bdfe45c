/*
 * Builds and inspects errors as chains of immutable, shared nodes, where a null node means
 * success. The factories fill a node once, so copying an Error only shares it, and sentinels are
 * recognised by node address. The queries walk from the outermost error through its causes and
 * differ in what they stop at: an identity, a kind, a category or an errno. Dropped errors go to
 * one process-wide sink.
 */
#include "core/error.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quelta {

struct Error::Node {
  std::string text;
  Error cause;
  ErrorKind kind = ErrorKind::None;
  int code = 0;
  // Compared by address and never dereferenced. It does not keep the sentinel alive, so a sentinel
  // has to outlive the errors made from it.
  const void* type = nullptr;  // identity of the sentinel this error is an instance of
  CodeKind codeKind = CodeKind::None;
  Category category = Category::None;
  int httpStatus = 0;
};

namespace {

ErrorKind kindOf(int errnum) {
  switch (errnum) {
    case 0:
      return ErrorKind::None;
    case ENOENT:
      return ErrorKind::NotExist;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::Exists;
    case EACCES:
    case EPERM:
      return ErrorKind::Permission;
    case EISDIR:
      return ErrorKind::IsDir;
    case ENOTDIR:
      return ErrorKind::NotDir;
    default:
      return ErrorKind::Other;
  }
}

Category categoryOf(int errnum) {
  switch (errnum) {
    case ENOSPC:
#ifdef EDQUOT  // not on Windows
    case EDQUOT:
#endif
      return Category::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return Category::Permission;
    default:
      return Category::None;
  }
}

// text() returns a reference, so the empty error needs a string that outlives the call.
const std::string emptyText;

}  // namespace

// strerror's texts start with a capital; error texts here are lower case throughout.
std::string systemMessage(int errnum) {
  std::string reason = std::strerror(errnum);
  // A second capital marks an abbreviation and is left alone: "Permission denied" becomes
  // "permission denied", but a text starting with "RPC" keeps its capitals.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error Error::make(std::string text, Category category) {
  return wrapping(std::move(text), {}, category);
}

Error Error::wrapping(std::string text, Error cause, Category category) {
  Node node{.text = std::move(text), .cause = std::move(cause), .category = category};
  return Error(std::make_shared<const Node>(std::move(node)));
}

Error Error::ofType(const Error& kindSentinel, std::string text, Error cause, int code, CodeKind codeKind) {
  // The sentinel's identity, category and HTTP status are taken over, not its text. A code of 0
  // means no code, so codeKind is dropped with it.
  Node node{.text = std::move(text),
            .cause = std::move(cause),
            .code = code,
            .type = kindSentinel.node_.get(),
            .codeKind = code != 0 ? codeKind : CodeKind::None,
            .category = kindSentinel.category(),
            .httpStatus = kindSentinel.httpStatus()};
  return Error(std::make_shared<const Node>(std::move(node)));
}

Error Error::httpStatus(std::string text, int status, Error cause) {
  Node node{.text = std::move(text), .cause = std::move(cause), .category = Category::Http, .httpStatus = status};
  return Error(std::make_shared<const Node>(std::move(node)));
}

Error Error::wrap(Error cause, std::string_view prefix) {
  if (!cause) return {};
  std::string text;
  // The 2 reserves room for the colon and space. No category is set below, so that the cause's
  // shows through.
  text.reserve(prefix.size() + 2 + cause.text().size());
  text.append(prefix).append(": ").append(cause.text());
  return wrapping(std::move(text), std::move(cause));
}

Error Error::system(int errnum, std::string_view op, std::string_view path) {
  // ENOENT with op "open" and path "a.txt" gives "open a.txt: no such file or directory", kind
  // NotExist and no category. Even errnum 0 makes a non-empty error, so call this only after a
  // failure.
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(systemMessage(errnum));
  Node node{.text = std::move(text),
            .kind = kindOf(errnum),
            .code = errnum,
            .codeKind = errnum != 0 ? CodeKind::Errno : CodeKind::None,
            .category = categoryOf(errnum)};
  return Error(std::make_shared<const Node>(std::move(node)));
}

Error Error::fromCode(const std::error_code& code, std::string_view op, std::string_view path) {
  if (!code) return {};
  // Values of other categories are not taken for an errno: such an error keeps the message but not
  // the number, and errnoOf() finds nothing in it.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return system(code.value(), op, path);
  }
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(code.message());
  return make(std::move(text));
}

Error Error::withCode(std::string text, int code, CodeKind codeKind) {
  Node node{.text = std::move(text), .code = code, .codeKind = codeKind};
  return Error(std::make_shared<const Node>(std::move(node)));
}

const std::string& Error::text() const { return node_ ? node_->text : emptyText; }
Error Error::cause() const { return node_ ? node_->cause : Error(); }
ErrorKind Error::kind() const { return node_ ? node_->kind : ErrorKind::None; }
int Error::code() const { return node_ ? node_->code : 0; }
CodeKind Error::codeKind() const { return node_ ? node_->codeKind : CodeKind::None; }
Category Error::category() const { return node_ ? node_->category : Category::None; }
int Error::httpStatus() const { return node_ ? node_->httpStatus : 0; }

bool is(const Error& err, const Error& target) {
  if (!target) return !err;
  return static_cast<bool>(findError(err, target));
}

Error findError(const Error& err, const Error& target) {
  // Without this test an empty target's null node would equal the null type of errors not made by
  // ofType, and match them.
  if (!target) return Error();
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target) || e.node_->type == target.node_.get()) return e;
  }
  return Error();
}

bool isKind(const Error& err, ErrorKind kind) {
  for (Error e = err; e; e = e.cause()) {
    if (e.kind() == kind) return true;
  }
  return false;
}

namespace {

// The error of err's chain whose category stands for the chain, or the empty error.
Error categorized(const Error& err) {
  // The outermost category wins: a wrapper without one over an ENOSPC error gives DiskFull, while
  // a wrapper made with Auth gives Auth.
  for (Error e = err; e; e = e.cause()) {
    if (e.category() != Category::None) return e;
  }
  return Error();
}

}  // namespace

Category categoryOf(const Error& err) {
  if (!err) return Category::None;
  Error decided = categorized(err);
  return decided ? decided.category() : Category::Other;
}

int httpStatusOf(const Error& err) { return categorized(err).httpStatus(); }

int errnoOf(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (e.codeKind() == CodeKind::Errno) return e.code();
  }
  return 0;
}

namespace {
std::atomic<DroppedErrorSink> droppedErrorSink{nullptr};
// Kept per thread, so one thread inside the sink does not silence errors dropped on others.
thread_local bool inDroppedErrorSink = false;
}  // namespace

void ignoreError(const Error& err, std::string_view why) {
  if (!err || inDroppedErrorSink) return;
  // Loaded once, so a sink cleared by another thread between the test and the call cannot leave a
  // null pointer to call.
  DroppedErrorSink sink = droppedErrorSink.load();
  if (!sink) return;
  inDroppedErrorSink = true;
  sink(err, why);
  inDroppedErrorSink = false;
}

void setDroppedErrorSink(DroppedErrorSink sink) { droppedErrorSink.store(sink); }

}  // namespace quelta
