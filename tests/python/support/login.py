"""Login texts for the test gateway."""
import json

# The login password of every test; it must never show in a log.
SECRET = "S3cret-Pass!word"


def discovery_servers(token="tok", data="d1", market="beat:500"):
    """A TLS discovery server "disc" that sends the client to the data server "d1"."""
    return ("disc:tls:discovery-login=%s/%s" % (data, token),
            "%s:plain:data-login=%s,market=%s" % (data, token, market))


def login_text(gateway, certs, **values):
    """A complete login text for the gateway's discovery server; values override keys (None
    drops a key)."""
    text = {
        "UserName": "user",
        "Password": SECRET,
        "MainServerIP": "127.0.0.1",
        "MainServerPort": gateway.port("disc"),
        "CertPath": str(certs / "ca"),
        "Thread_Count": 1,
        "BackServer": [{"IP": "127.0.0.1", "Port": gateway.port("disc")}],
    }
    text.update(values)
    return json.dumps({k: v for k, v in text.items() if v is not None})
