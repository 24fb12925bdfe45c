// Continuing a download from the bytes a file already holds: the Range request, the check
// that the answer is the rest that was asked for, and the hash of what is already there.
// Whole files (install.cpp) and the archive's parts (app/bootstrap.cpp) both go through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "http/client.hpp"

namespace quelta::patch {

// What the attempts of one download share: the validator (ETag, else Last-Modified) of the
// first full answer, sent as If-Range when the rest is asked for.
struct Resume {
  std::string validator;
};

// The answer to a download that was to go on from the bytes already held.
struct Continued {
  enum class Body {
    Rest,   // the bytes after those held
    Whole,  // the whole file (200, or 206 for all of it from byte 0): the bytes held go
    Other,  // no content of the file (any other status, which the caller judges)
  };
  http::ResponsePtr response;
  Body body = Body::Other;
  // The Content-Range ("" when absent) of a 206 answer for another range than the one asked
  // for, after which the file was asked for again whole; none when there was no such answer.
  std::optional<std::string> refusedRange;
};

// The bytes [start, end) of a file of total bytes (none when written "*") that a 206 answer's
// "Content-Range: bytes START-LAST/TOTAL" names; none when the header is absent or malformed.
struct ContentRange {
  int64_t start = 0;
  int64_t end = 0;
  std::optional<int64_t> total;
};
std::optional<ContentRange> contentRange(const http::Headers& headers);

// Sends req (a GET) for the bytes from `have` on: with "Range: bytes=HAVE-" (and If-Range
// when resume knows a validator) when have > 0. A 206 answer is the rest only when its
// Content-Range is "bytes HAVE-END/TOTAL" with END the last byte of TOTAL, and TOTAL the
// stated size when size > 0; a 206 for any other range cannot be joined to what is held, so
// the file is asked for again whole, without Range. A whole answer records its validator in
// resume. Fails only when a request cannot be sent.
Result<Continued> sendFrom(const http::Client& client, http::Request req, int64_t have, int64_t size,
                           Resume& resume);

// Feeds the first n bytes of the file at fd (named path, for errors) to hash; fails when the
// file holds fewer.
Error hashPrefix(int fd, const std::string& path, int64_t n, Sha256& hash);

}  // namespace quelta::patch
