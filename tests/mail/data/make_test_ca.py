"""Makes a certificate authority of its own and two server certificates
signed by it, for the mail tests and the mail benchmark.

usage: make_test_ca.py FOLDER

FOLDER/ca.pem          the authority's certificate (what --ca-file trusts)
FOLDER/server.pem/.key  a certificate for localhost and 127.0.0.1
FOLDER/other.pem/.key   a certificate for mail.example.invalid only
FOLDER/self.pem/.key    a certificate for 127.0.0.1 that signs itself
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def write(folder, stem, cert, key):
    with open(os.path.join(folder, stem + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        with open(os.path.join(folder, stem + ".key"), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


def issue(subject, issuer, issuer_key, key, san, ca=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(name(subject))
               .issuer_name(issuer)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                          encipher_only=False, decipher_only=False), critical=True)
    else:
        builder = builder.add_extension(x509.SubjectAlternativeName(san), critical=False)
        builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = issue("Korvane test authority", name("Korvane test authority"), ca_key, ca_key, [], ca=True)
    write(folder, "ca", ca, None)

    key = ec.generate_private_key(ec.SECP256R1())
    san = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    write(folder, "server", issue("localhost", ca.subject, ca_key, key, san), key)

    key = ec.generate_private_key(ec.SECP256R1())
    write(folder, "other", issue("mail.example.invalid", ca.subject, ca_key, key,
                                 [x509.DNSName("mail.example.invalid")]), key)

    key = ec.generate_private_key(ec.SECP256R1())
    write(folder, "self", issue("127.0.0.1", name("127.0.0.1"), key, key,
                                [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), key)
    print("OK")


if __name__ == "__main__":
    main()
