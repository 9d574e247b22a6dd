#!/usr/bin/env python3
"""Writes the golden crypto headers of KVTCrypto_test.cpp (run once by hand).

Each header is built from the stored-format rules with a fixed control
block (bytes 0..255) instead of random bytes, and encrypted by the Python
'cryptography' package with the standard mode each engine mode equals:

  acmCFB8 -> CFB8, acmOFB -> OFB, acmCBC -> CBC, acmCFB -> CFB (full block),
  with the vector, when none is given, the encryption of a block of 0xFF.

Passwords become keys by their RIPEMD digest; the script takes the digests
of "abc" from the published RIPEMD test vectors instead of computing them.
The CRC is zlib's CRC-32 continued without inversion (the engine's
UpdateCRC32): ~crc32(data, ~0).
"""
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
from cryptography.hazmat.decrepit.ciphers.modes import CFB, CFB8, OFB

RIPEMD128_ABC = bytes.fromhex("c14a12199c66e4ba84636b0f69144c77")
RIPEMD256_ABC = bytes.fromhex(
    "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65")
PLAIN = bytes(range(256))


def update_crc32(crc, data):
    return (~zlib.crc32(data, (~crc) & 0xFFFFFFFF)) & 0xFFFFFFFF


def filler_vector(algorithm, block):
    enc = Cipher(algorithm, modes.ECB()).encryptor()
    return enc.update(b"\xff" * block) + enc.finalize()


def encrypt(algorithm, mode):
    enc = Cipher(algorithm, mode).encryptor()
    return enc.update(PLAIN) + enc.finalize()


def header(block, crc, algorithm_byte, mode_byte, ask_password):
    return (block + crc.to_bytes(4, "little") +
            bytes([algorithm_byte, mode_byte, ask_password]) + bytes(5))


cases = []
aes256 = algorithms.AES(RIPEMD256_ABC)
cases.append(("craRijndael_256, acmCFB8, password abc",
              header(encrypt(aes256, CFB8(filler_vector(aes256, 16))),
                     update_crc32(0, PLAIN), 2, 6, 1)))
aes128 = algorithms.AES(RIPEMD128_ABC)
cases.append(("craRijndael_128, acmOFB, password abc",
              header(encrypt(aes128, OFB(filler_vector(aes128, 16))),
                     update_crc32(0, PLAIN), 1, 3, 1)))
key16 = bytes(range(16))
iv16 = bytes(range(0xA0, 0xB0))
cases.append(("craRijndael_128, acmCBC, key 00..0F, vector A0..AF",
              header(encrypt(algorithms.AES(key16), modes.CBC(iv16)),
                     update_crc32(0, PLAIN), 1, 1, 0)))
key24 = bytes(range(0x10, 0x28))
tdes = TripleDES(key24)
cases.append(("craDES_Triple_8, acmCFB, key 10..27",
              header(encrypt(tdes, CFB(filler_vector(tdes, 8))),
                     update_crc32(0, PLAIN), 10, 2, 0)))

print("// crc32 of the plain block: 0x%08X" % update_crc32(0, PLAIN))
for name, h in cases:
    assert len(h) == 268
    print("    {\"%s\"," % name)
    text = h.hex().upper()
    for i in range(0, len(text), 64):
        print("     \"%s\"" % text[i:i + 64])
    print("    },")
