// The sign-in page /auth, opened in the system browser by the desktop window:
// it signs in with e-mail and password and hands the token back as a code to
// paste and as the deep link vantel2://auth?token=….
export function authPage(): string {
  return `<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Connexion — Vantel</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font:15px/1.5 system-ui,sans-serif;background:#131417;color:#f1f1f3;display:flex;justify-content:center;padding-top:12vh;margin:0}
main{width:340px}input,button{box-sizing:border-box;width:100%;padding:9px 11px;margin:6px 0;border-radius:8px;border:1px solid #333;font:inherit}
input{background:#1b1c20;color:inherit}button{background:#e8c27a;border:0;cursor:pointer}
code{display:block;word-break:break-all;background:#1b1c20;padding:10px;border-radius:8px;margin:8px 0}
a{color:#e8c27a}.err{color:#e5484d}
</style></head><body><main>
<h1>Vantel</h1>
<form id="f"><input id="e" type="email" placeholder="Adresse e-mail" autocomplete="email" required>
<input id="p" type="password" placeholder="Mot de passe" autocomplete="current-password" required>
<button>Se connecter</button><p id="m" class="err"></p></form>
<section id="ok" hidden><p>Connecté. Revenez dans l’application, ou collez-y ce code de connexion :</p><code id="c"></code>
<p><a id="l" href="#">Ouvrir Vantel2</a></p></section>
<script>
document.getElementById('f').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const m = document.getElementById('m'); m.textContent = '';
  try {
    const r = await fetch('/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: document.getElementById('e').value.trim(), password: document.getElementById('p').value }) });
    const b = await r.json().catch(() => ({}));
    if (!r.ok) { m.textContent = b.error || 'Connexion impossible'; return; }
    const link = 'vantel2://auth?token=' + encodeURIComponent(b.token);
    document.getElementById('c').textContent = b.token;
    document.getElementById('l').href = link;
    document.getElementById('f').hidden = true; document.getElementById('ok').hidden = false;
    location.href = link;
  } catch (e) { m.textContent = 'Connexion impossible'; }
});
</script></main></body></html>`
}
