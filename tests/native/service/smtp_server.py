"""A real SMTP server on loopback for the service's tests, built on aiosmtpd.

Prints "port N" once it listens. Each message that reaches the end of DATA is written as one JSON
line to the journal: envelope, headers, plain-text body, the credentials the client gave with
AUTH, and whether the server took it. With --refuse it answers every message with 554, after
journaling it, so a test can show that the refused mail's code does not work. With --slow it
takes 3 s over each message before it journals and accepts it.
"""
import argparse
import asyncio
import email
import email.policy
import json

from aiosmtpd.smtp import SMTP, AuthResult


class Journal:
    def __init__(self, path, refuse, slow):
        self.path = path
        self.refuse = refuse
        self.slow = slow

    async def handle_DATA(self, server, session, envelope):
        if self.slow:
            await asyncio.sleep(3)
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        credentials = session.auth_data if session.authenticated else None
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": message["From"].addresses[0].addr_spec,
            "to": message["To"].addresses[0].addr_spec,
            "subject": str(message["Subject"]),
            "content_type": message.get_content_type(),
            "body": message.get_content(),
            "login": credentials.login.decode() if credentials else None,
            "password": credentials.password.decode() if credentials else None,
            "accepted": not self.refuse,
        }
        with open(self.path, "a", encoding="utf-8") as journal:
            journal.write(json.dumps(record) + "\n")
        return "554 5.7.1 Refused by the test" if self.refuse else "250 2.0.0 OK"


def accept_anyone(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True, auth_data=auth_data)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--journal", required=True)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--slow", action="store_true")
    args = parser.parse_args()
    handler = Journal(args.journal, args.refuse, args.slow)
    loop = asyncio.get_running_loop()
    # AUTH over a plain connection is acceptable here only because nothing leaves loopback.
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="localhost", authenticator=accept_anyone,
                     auth_require_tls=False),
        "127.0.0.1", 0)
    print(f"port {server.sockets[0].getsockname()[1]}", flush=True)
    await server.serve_forever()


asyncio.run(main())
