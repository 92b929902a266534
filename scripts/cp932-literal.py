#!/usr/bin/env python3
"""Prints a UTF-8 text (argument or standard input) as a C string literal of its CP932 bytes,
in the form the message catalogue uses: ASCII as it stands, other bytes as \\x escapes, and a
literal break after an escape that a hex digit follows."""
import sys

text = sys.argv[1] if len(sys.argv) > 1 else sys.stdin.read()
text = text.encode('utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')
data = text.encode('cp932')
out = ''
prev_escape = False
for b in data:
    c = chr(b)
    if b < 0x80 and c.isprintable() and c not in '"\\':
        if prev_escape and c in '0123456789abcdefABCDEF':
            out += '""'
        out += c
        prev_escape = False
    elif c == '\n':
        out += '\\n'
        prev_escape = False
    elif c in '"\\':
        out += '\\' + c
        prev_escape = False
    else:
        out += '\\x%02x' % b
        prev_escape = True
print('"' + out + '"')
