// The "Sign-in cookies" setting: where yt-dlp takes the cookies that let a
// signed-in user past YouTube's checks. The server keeps the choice; this
// control reads it once at load and stores each change at once. Built here
// and placed above the download button, so the markup stays as it is.
(function () {
  const form = document.getElementById('download-form');
  const submitButton = form && form.querySelector('.submit-btn');
  if (!submitButton) return;

  const CHOICES = [
    ['none', 'None'],
    ['firefox', 'Firefox'],
    ['chrome', 'Chrome'],
    ['edge', 'Edge'],
    ['brave', 'Brave'],
    ['file', 'A cookies.txt file'],
  ];
  const FILE_PREFIX = 'file:';

  const box = document.createElement('div');
  box.id = 'cookies-options';
  box.style.marginBottom = '20px';
  const label = document.createElement('label');
  label.htmlFor = 'cookies-from';
  label.textContent = 'Sign-in cookies';
  // No name: the choice is the server's setting, not a field of the download.
  const select = document.createElement('select');
  select.id = 'cookies-from';
  select.style.cssText = 'width:100%;padding:12px 14px;border:1px solid var(--border-field);' +
    'border-radius:6px;font-size:14px;font-family:inherit;background-color:var(--bg-input);' +
    'color:var(--text-main);box-sizing:border-box;text-align:center;';
  for (const [value, text] of CHOICES) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    select.appendChild(option);
  }
  const fileRow = document.createElement('div');
  fileRow.className = 'flex-row';
  fileRow.id = 'cookies-file-row';
  fileRow.style.cssText = 'display:none;margin-top:10px;';
  const fileInput = document.createElement('input');
  fileInput.type = 'text';
  fileInput.id = 'cookies-file';
  fileInput.placeholder = 'Path of the cookies.txt file';
  fileInput.setAttribute('aria-label', 'Path of the cookies.txt file');
  const browse = document.createElement('button');
  browse.type = 'button';
  browse.id = 'cookies-file-browse';
  browse.textContent = 'Browse';
  fileRow.append(fileInput, browse);
  const note = document.createElement('p');
  note.id = 'cookies-note';
  note.style.cssText = 'font-size:12px;color:var(--text-sub);margin:8px 0 0;display:none;';
  note.textContent = 'On Windows, yt-dlp cannot read the cookies of Chrome, Edge or Brave since ' +
    'their app-bound encryption (yt-dlp issue 10927): choose Firefox or a cookies.txt file.';
  const problem = document.createElement('p');
  problem.id = 'cookies-problem';
  problem.className = 'form-error';
  problem.setAttribute('role', 'alert');
  problem.hidden = true;
  box.append(label, select, fileRow, note, problem);
  submitButton.before(box);

  function showFileRow() {
    fileRow.style.display = select.value === 'file' ? 'flex' : 'none';
  }

  function show(setting) {
    if (typeof setting.cookies_from === 'string' && setting.cookies_from.startsWith(FILE_PREFIX)) {
      select.value = 'file';
      fileInput.value = setting.cookies_from.slice(FILE_PREFIX.length);
    } else if (CHOICES.some(([value]) => value === setting.cookies_from)) {
      select.value = setting.cookies_from;
    }
    note.style.display = setting.chromium_readable === false ? 'block' : 'none';
    showFileRow();
  }

  function showProblem(text) {
    problem.textContent = text;
    problem.hidden = !text;
  }

  // A refused or failed store says so: the setting stays as it was.
  function store(value) {
    const body = new FormData();
    body.append('cookies_from', value);
    return fetch('/cookies-setting', { method: 'POST', body: body })
      .then((response) => response.json().catch(() => ({})).then((reply) => {
        if (response.ok) {
          showProblem('');
        } else {
          showProblem(typeof reply.error === 'string' ? reply.error : 'The sign-in cookies setting could not be saved.');
        }
      }))
      .catch(() => showProblem('The sign-in cookies setting could not be saved: Orvane did not answer.'));
  }

  // A file is stored once it has a path; until then the last setting stays.
  function storeChoice() {
    if (select.value !== 'file') return store(select.value);
    const path = fileInput.value.trim();
    return path ? store(FILE_PREFIX + path) : Promise.resolve();
  }

  select.addEventListener('change', () => {
    showFileRow();
    storeChoice();
  });
  fileInput.addEventListener('change', storeChoice);
  browse.addEventListener('click', () => {
    fetch('/select-cookies-file')
      .then((response) => response.json())
      .then((data) => {
        if (data && typeof data.path === 'string' && data.path !== '') {
          fileInput.value = data.path;
          storeChoice();
        }
      })
      .catch(() => {});
  });

  fetch('/cookies-setting')
    .then((response) => response.json())
    .then(show)
    .catch(() => {});
})();
