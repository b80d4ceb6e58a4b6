#!/usr/bin/python3
"""Verifies a token of the local login server with PyJWT and the
cryptography package, against the key set the server publishes.

Usage: verify_token.py <certs url> <CA file> <issuer> <token>
Prints the verified claims as JSON; exits non-zero when verification fails.
"""
import json
import ssl
import sys
import urllib.request

import jwt


def main():
    certs_url, ca_file, issuer, token = sys.argv[1:5]
    context = ssl.create_default_context(cafile=ca_file)
    # No proxies: the server is on this machine, and nothing else is asked.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=context))
    with opener.open(certs_url, timeout=10) as reply:
        key_set = jwt.PyJWKSet.from_dict(json.load(reply))
    kid = jwt.get_unverified_header(token)["kid"]
    key = next(k for k in key_set.keys if k.key_id == kid)
    claims = jwt.decode(token, key.key, algorithms=["RS256"], issuer=issuer,
                        options={"require": ["exp", "iat", "nbf", "iss", "sub"]})
    print(json.dumps(claims))


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # every failure is a refusal, reported by type
        print(type(error).__name__, file=sys.stderr)
        sys.exit(1)
