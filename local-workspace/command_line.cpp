/*
 * Turns the server's argument list into a CommandLine. ParseCommandLine fills ServerOptions from a
 * table of value-taking options, each with a setter that checks its value, and throws
 * std::invalid_argument for an unknown option, a missing value or a bad value. The submission
 * reply and the user list depend on several options, so they are gathered in locals during the
 * loop and settled after it, and their options may come in any order. HelpText returns the usage
 * text.
 */
#include "local-workspace/command_line.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "local-workspace/user_entries.h"

namespace KestravaBase::LocalWorkspace {
namespace {

const char kDefaultCertFile[] = "kestrava-local-workspace.pem";
// The demo user's defaults, used only when neither --user nor --users-file appears.
const char kDemoUser[] = "demo";
const char kDemoPassword[] = "demo";  // the documented local demo default
const char kDemoGroups[] = "/w12345";

// Accepts only 1 to 12 decimal digits, so signs, spaces and empty values are refused and stoll
// cannot overflow. For example, "65536" for a port passes the digit test and then fails the range
// 0 to 65535.
int Number(const std::string& option, const std::string& text, long long low, long long high) {
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument(option + " takes a whole number");
  }
  const long long value = std::stoll(text);
  if (value < low || value > high) {
    throw std::invalid_argument(option + " must be from " + std::to_string(low) + " to " +
                                std::to_string(high));
  }
  // The cast is exact because every caller's high bound fits in an int; the largest is 1 << 30.
  return static_cast<int>(value);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  ServerOptions& o = line.server;
  o.cert_file = kDefaultCertFile;
  std::vector<UserEntry> users;
  bool users_given = false;
  // Built up front so the --demo-* options can edit it wherever they appear.
  UserEntry demo{kDemoUser, kDemoPassword, SplitGroups(kDemoGroups)};
  std::string submission_code, submission_message;
  // Records whether a code or message option appeared at all, since either may be given an empty
  // value on purpose.
  bool submission_text_given = false;

  using Setter = std::function<void(const std::string& option, const std::string& value)>;
  // Maps each option name to a setter that takes the name (for error text) and the value. The
  // lambdas capture by reference, so they edit line, o and the locals directly.
  const std::map<std::string, Setter> with_value = {
      {"--login-port", [&](auto& n, auto& v) { o.login_port = Number(n, v, 0, 65535); }},
      {"--api-port", [&](auto& n, auto& v) { o.api_port = Number(n, v, 0, 65535); }},
      {"--https-api-port", [&](auto& n, auto& v) { o.https_api_port = Number(n, v, 0, 65535); }},
      {"--realm", [&](auto&, auto& v) { o.realm = v; }},
      {"--public-url",
       [&](auto& n, auto& v) {
         // rfind at position 0 is a prefix test.
         if (v.rfind("https://", 0) != 0)
           throw std::invalid_argument(n + " must start with https://");
         o.public_url = v;
       }},
      {"--signing-key", [&](auto&, auto& v) { line.signing_key_path = v; }},
      {"--access-token-lifetime",
       [&](auto& n, auto& v) { o.lifetimes.access_seconds = Number(n, v, 0, 31536000); }},
      {"--refresh-token-lifetime",
       [&](auto& n, auto& v) { o.lifetimes.refresh_seconds = Number(n, v, 0, 31536000); }},
      {"--code-lifetime",
       [&](auto& n, auto& v) { o.lifetimes.code_seconds = Number(n, v, 0, 3600); }},
      {"--redirect-uri", [&](auto&, auto& v) { o.redirect_uris.push_back(v); }},
      {"--cert-file", [&](auto&, auto& v) { o.cert_file = v; }},
      {"--tls-cert", [&](auto&, auto& v) { o.tls_cert_path = v; }},
      {"--tls-key", [&](auto&, auto& v) { o.tls_key_path = v; }},
      {"--user",
       [&](auto&, auto& v) {
         // --user may repeat, and each occurrence adds one user.
         users.push_back(ParseUserEntry(v));
         users_given = true;
       }},
      {"--users-file",
       [&](auto&, auto& v) {
         // File users are appended, so --user and --users-file combine in argument order. File
         // errors are rethrown as invalid_argument, so the caller handles a single exception type.
         try {
           for (auto& user : LoadUsersFile(v)) users.push_back(std::move(user));
         } catch (const std::runtime_error& e) {
           throw std::invalid_argument(e.what());
         }
         users_given = true;
       }},
      {"--demo-user", [&](auto&, auto& v) { demo.name = v; }},
      {"--demo-password", [&](auto&, auto& v) { demo.password = v; }},
      {"--demo-groups", [&](auto&, auto& v) { demo.groups = SplitGroups(v); }},
      {"--api-host", [&](auto&, auto& v) { o.api_host = v; }},
      {"--max-body-bytes",
       [&](auto& n, auto& v) {
         // The bounds are 1024 to 1073741824 bytes.
         o.max_body_bytes = static_cast<std::size_t>(Number(n, v, 1024, 1 << 30));
       }},
      {"--refuse-compressed",
       [&](auto& n, auto& v) {
         // Only these two texts pass, so stoi always sees "415" or "400".
         if (v != "415" && v != "400") throw std::invalid_argument(n + " takes 415 or 400");
         o.refuse_compressed_status = std::stoi(v);
       }},
      {"--submission-status",
       [&](auto& n, auto& v) {
         // The reply is created on first use, which lets the status come before or after the code
         // and message options.
         if (!o.submission_reply) o.submission_reply = SubmissionReply{};
         o.submission_reply->status = Number(n, v, 100, 599);
       }},
      {"--submission-code",
       [&](auto&, auto& v) {
         submission_code = v;
         submission_text_given = true;
       }},
      {"--submission-message",
       [&](auto&, auto& v) {
         submission_message = v;
         submission_text_given = true;
       }},
      {"--hold-ms", [&](auto& n, auto& v) { o.hold_ms = Number(n, v, 0, 600000); }},
      {"--ready-file", [&](auto&, auto& v) { line.ready_file = v; }},
  };

  // Value-less flags are matched first. Every other argument must be a known option, written as
  // --name=value or as --name value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      continue;
    }
    if (arg == "--version") {
      line.version = true;
      continue;
    }
    if (arg == "--quiet") {
      o.log_requests = false;
      continue;
    }
    // With no '=', eq is npos and substr takes the whole argument as the name.
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const auto setter = with_value.find(name);
    if (setter == with_value.end())
      throw std::invalid_argument("unknown option " + name + " (see --help)");
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument becomes the value even if it starts with "--". For example, "--realm
      // --quiet" sets the realm to "--quiet".
      value = args[++i];
    } else {
      throw std::invalid_argument(name + " needs a value");
    }
    // A repeated single-value option overwrites the earlier value, while --redirect-uri, --user
    // and --users-file accumulate.
    setter->second(name, value);
  }

  // A code or message given without a status has no reply to attach to, so it is an error.
  if (submission_text_given && !o.submission_reply) {
    throw std::invalid_argument(
        "--submission-code and --submission-message need --submission-status");
  }
  if (o.submission_reply) {
    o.submission_reply->code = submission_code;
    // With neither text option given, the code stays empty and a fixed message is used. If only
    // --submission-code is given, the message is empty.
    o.submission_reply->message =
        submission_text_given ? submission_message : "submission answered by --submission-status";
  }
  // The demo user is replaced whenever --user or --users-file appeared, even if the file held no
  // users.
  o.users = users_given ? users : std::vector<UserEntry>{demo};
  return line;
}

// Every option named in this text needs a matching key in the table in ParseCommandLine, or
// parsing rejects it as unknown.
std::string HelpText() {
  return R"(Usage: kestrava-local-workspace [options]

A local stand-in for the Kestrava Workspace REST API and its OpenID Connect
login server, for development and tests on one machine. It listens on
127.0.0.1 only and keeps everything in memory until it ends (SIGINT, SIGTERM).

Ports
  --login-port N            HTTPS login server (default 8443; 0: a free port)
  --api-port N              Workspace API over plain HTTP without a path prefix,
                            as KESTRAVA_ENV=local expects (default 9091; 0: free)
  --https-api-port N        also serve the API over HTTPS under /api, the
                            workspace named by the host <workspace>.<api-host>
                            (default: off; 0: a free port)

Login server
  --realm NAME              the realm (default Kestrava)
  --public-url URL          the address in the tokens' "iss"
                            (default https://localhost:<login port>)
  --signing-key FILE        RSA private key (PEM, >= 2048 bits) that signs the
                            tokens (default: a new key at every start)
  --access-token-lifetime S seconds (default 300)
  --refresh-token-lifetime S
                            seconds (default 1800)
  --code-lifetime S         seconds an authorization code stays usable (default 60)
  --redirect-uri URI        another address the browser sign-in may send the
                            browser back to; http://localhost:9099/loginResult
                            is always registered
  The client secrets are read from the environment, as the kit reads them:
  KESTRAVA_CI_CLIENT_SECRET for kestrava-ci (password grant) and
  KESTRAVA_WORKSPACE_CLIENT_SECRET for kestrava-workspace (browser sign-in);
  an unset or empty variable makes that client public.

TLS
  --cert-file FILE          where the generated certificate is written, for
                            SSL_CERT_FILE (default kestrava-local-workspace.pem
                            in the current directory)
  --tls-cert FILE --tls-key FILE
                            use this certificate and key instead

Users
  --user NAME:PASSWORD:GROUPS
                            add a user (repeatable); GROUPS is a comma-separated
                            list such as /w12345,/w00001 and may be empty
  --users-file FILE         users from {"users": [{"name": ..., "password": ...,
                            "groups": [...]}, ...]}
  Without --user and --users-file there is one demo user:
  --demo-user NAME          (default demo)
  --demo-password TEXT      (default "demo", a local demo default: keep the
                            server to your own machine)
  --demo-groups GROUPS      (default /w12345)
  Passwords on the command line are visible to other local users; a users file
  readable only by you keeps them private.

Workspace API
  --api-host NAME           host name of the HTTPS API (default localhost)
  --max-body-bytes N        largest request body after decompression
                            (default 67108864)

Test switches
  --refuse-compressed 415|400
                            refuse compressed uploads with 415, or with 400 and
                            "code" "VALIDATION_ERROR"
  --submission-status N     answer every execution submission with status N
                            and store nothing
  --submission-code TEXT    the "code" of that answer (default: none)
  --submission-message TEXT the "message" of that answer
  --hold-ms N               every API request waits N milliseconds first

Other
  --ready-file FILE         once listening, write "login_port=", "api_port=" and
                            "https_api_port=" lines there (removed at exit)
  --quiet                   no request log on standard error
  -h, --help                this text
  --version                 the version
)";
}

}  // namespace KestravaBase::LocalWorkspace
