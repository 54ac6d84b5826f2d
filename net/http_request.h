#pragma once
// The one HTTP operation of the program. Every call is self-contained and safe
// from many threads at once. Callers judge success by an empty body.
//
// Calls share what is safe to share: open connections are handed from one
// call to the next (a pool of libcurl handles), and name lookups and TLS
// sessions are cached for the whole process. Bodies being received count
// against one process-wide memory budget (see body_budget.h).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace lumigrab {

class HttpConnection;  // a reusable request object (see http_connection.h)
class BodyReservation;

// Why a request gave no body. Callers that only need success or failure look
// at the body; a front end that explains failures looks here.
enum class HttpFailure {
    None,       // a response came (whatever its status)
    Cancelled,  // the caller's cancel flag was raised
    TooSlow,    // the transfer stayed below the low-speed limit too long
    Stalled,    // nothing moved for the stall limit (connect, send, receive)
    TooLarge,   // the body went past kMaxResponseBody
    RedirectRefused,   // a redirect pointed at an address that is not http(s)
    TooManyRedirects,  // more redirects than are followed (a loop, as a rule)
    NotHttp,    // the address is not an http or https one; nothing was sent
    Other,      // no connection, a bad address, a protocol error
};

// Parameters 2 to 16 of the request; every one has the default a plain
// `HttpRequest(url)` needs. Pointers are the caller's in-and-out variables;
// null means "omitted".
struct HttpOptions {
    int accessMode = 0;                 // 0 GET, 1 POST, 2 HEAD, other: GET
    Text postText;
    Text* cookies = nullptr;            // in and out
    Text* returnedCookies = nullptr;    // out
    Text* extraHeaders = nullptr;       // in and out (completed block)
    Text* responseHeaders = nullptr;    // out
    int* statusCode = nullptr;          // out
    bool noRedirect = false;
    Bytes postBytes;                    // sent instead of postText when non-empty
    Text proxyAddress;
    int timeoutSeconds = 0;             // -1 library defaults, >=1 seconds, else 15
    Text proxyUser;
    Text proxyPassword;
    std::optional<int> proxyCredentialFlag;  // omitted: 1 (the proxy)
    HttpConnection* requestObject = nullptr;

    // Beyond the original sixteen parameters, for the program's own workers:
    // a flag that ends the transfer at once when raised (the request then
    // fails as Cancelled), and where to report why a request failed.
    const std::atomic<bool>* cancel = nullptr;
    HttpFailure* failure = nullptr;     // out
    // Out: the body's share of the process-wide body budget (net/body_budget.h),
    // for a caller that keeps working on the body (testing and saving a
    // picture) and must stay counted until it lets go. Null: the share goes
    // back when the request returns.
    BodyReservation* bodyReservation = nullptr;
    // In: a buffer whose storage the body may take over (its content is
    // dropped). A caller that hands each body back here after use keeps one
    // allocation for many requests. Storage it already had is not counted
    // in the body budget, so callers bound what they keep.
    Bytes* recycle = nullptr;
};

// A body larger than this fails the request (empty body; status, headers and
// cookies of the response are still reported) rather than growing without end.
inline constexpr std::size_t kMaxResponseBody = std::size_t{64} << 20;

// Sends one request and returns the body of the final response, or an empty
// buffer on any failure (then the status is 0 and no headers or cookies come
// back, though *cookies is still brought into merged form; a body that is too
// large still reports the status and headers). HEAD gives an empty body.
// Server certificates are not verified. With an empty proxyAddress libcurl's
// proxy environment variables apply.
Bytes HttpRequest(std::string_view url, const HttpOptions& options = {});

// The proxy every request of the process goes through when its options name
// none ("socks5h://host:1080", "http://user:secret@host:3128"; empty: none),
// in place of libcurl's proxy environment (https_proxy, ALL_PROXY, NO_PROXY
// and the rest). A front end sets it before its first request.
void SetProcessProxy(std::string address);

// A response as one value, for callers that want more than the body.
struct HttpAnswer {
    int status = 0;  // of the final response; 0 when none came
    HttpFailure failure = HttpFailure::None;
    Text headers;    // of the final response, each line ended by CR LF
    Bytes body;
};

// HttpRequest with its answer handed back whole; the status, failure and
// response-header pointers of `options` are left aside.
HttpAnswer HttpExchange(std::string_view url, HttpOptions options = {});

// The stall limit for a timeoutSeconds value: none (libcurl's defaults) for
// -1, that many seconds for 1 or more, the default (15 s) for anything else.
// It bounds connecting and every pause in sending or receiving, never the
// whole transfer, so a large download on a slow but live link goes through.
// Wherever it applies, a transfer that moves less than 1 KiB a second over
// 30 seconds (or over the stall limit, if that is longer) fails as TooSlow.
std::optional<std::chrono::milliseconds> HttpStallLimit(int timeoutSeconds);

// Test knob: replaces the 15-second default for the whole process, so fault
// tests need not sit out a stalled host. Zero restores the real default.
// Not for production code.
void SetDefaultHttpTimeoutForTesting(std::chrono::milliseconds timeout);

// Test knobs in the same spirit: the 30 seconds of the low-speed limit, and
// the process-wide budget for bodies in flight (bytes). Zero restores each.
void SetHttpLowSpeedTimeForTesting(std::chrono::milliseconds time);
void SetHttpBodyBudgetForTesting(std::size_t bytes);

}  // namespace lumigrab
