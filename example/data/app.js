// Says on the page what the browser made of it: whether the style sheet applied and the logo
// loaded. The same page on the device tells at a glance that every file came through.
function refresh() {
  window.location.reload();
}

window.addEventListener('load', function () {
  var seen = document.getElementById('seen');
  var logo = document.querySelector('header img');
  var styled = getComputedStyle(document.querySelector('header')).display === 'flex';
  var loaded = logo.complete && logo.naturalWidth > 0;
  seen.setAttribute('data-style-sheet', styled ? 'applied' : 'missing');
  seen.setAttribute('data-logo', loaded ? logo.naturalWidth + 'x' + logo.naturalHeight : 'missing');
  seen.textContent = (styled ? 'Style sheet applied' : 'Style sheet missing') + ', ' +
      (loaded ? 'logo loaded (' + logo.naturalWidth + ' by ' + logo.naturalHeight + ' pixels)'
              : 'logo missing') + '.';
});
