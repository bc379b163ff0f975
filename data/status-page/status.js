// The station's status page: it draws /status.json and redraws it with every document the
// server pushes on /events. Labels and status texts come from any host on the segment, so
// every text from the document goes into the page as text (textContent), never as markup.
"use strict";

const COLUMNS = ["Label", "Hardware address", "Segment", "Status", "Progress", "Speed",
                 "Time left", "Address"];
const COUNT_NAMES = ["Ready", "Installing", "OK", "Failed"];
// An installer whose file has not changed for this long is said to be silent.
const STALE_MILLIS = 15000;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (text !== undefined && text !== null) {
    node.textContent = String(text);
  }
  return node;
}

function speedText(bytesPerSecond) {
  if (!bytesPerSecond) {
    return "";
  }
  if (bytesPerSecond >= 1000000) {
    return (bytesPerSecond / 1e6).toFixed(1) + " MB/s";
  }
  if (bytesPerSecond >= 1000) {
    return Math.floor(bytesPerSecond / 1000) + " kB/s";
  }
  return bytesPerSecond + " B/s";
}

function durationText(seconds) {
  if (seconds === null || seconds === undefined) {
    return "";
  }
  const s = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, "0");
  if (s >= 3600) {
    return Math.floor(s / 3600) + ":" + two(Math.floor(s / 60) % 60) + ":" + two(s % 60);
  }
  return Math.floor(s / 60) + ":" + two(s % 60);
}

function cell(row, index, className, text) {
  const td = element("td", className, text);
  td.dataset.title = COLUMNS[index];
  if (text === "") {
    td.classList.add("empty");
  }
  row.appendChild(td);
  return td;
}

function targetRow(target) {
  const tr = document.createElement("tr");
  tr.dataset.mac = String(target.mac);
  tr.dataset.status = String(target.status);
  cell(tr, 0, "label", target.label);
  cell(tr, 1, "mac", target.mac);
  cell(tr, 2, "segment", target.segment);
  cell(tr, 3, "status", target.statusText);
  const progress = cell(tr, 4, "progress");
  const percent = Math.max(0, Math.min(100, Number(target.percent) || 0));
  const bar = element("span", "bar");
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  bar.setAttribute("aria-valuenow", String(percent));
  const fill = document.createElement("span");
  fill.style.width = percent + "%";
  bar.appendChild(fill);
  progress.appendChild(bar);
  progress.appendChild(element("span", "percent", percent + "%"));
  cell(tr, 5, "speed", speedText(target.bytesPerSecond));
  cell(tr, 6, "left", durationText(target.secondsLeft));
  cell(tr, 7, "address", target.address);
  return tr;
}

function segmentCard(segment, installers, now) {
  const card = element("article", "segment");
  card.dataset.segment = String(segment.segment);
  card.appendChild(element("h3", null, "Segment " + segment.segment));
  const counts = element("ul", "counts");
  for (const name of COUNT_NAMES) {
    const item = element("li", "count");
    item.dataset.status = name;
    item.appendChild(element("strong", null, segment.counts[name]));
    item.appendChild(document.createTextNode(name));
    counts.appendChild(item);
  }
  card.appendChild(counts);
  for (const installer of installers) {
    if (installer.segment === segment.segment && now - installer.updatedMillis > STALE_MILLIS) {
      const seconds = Math.round((now - installer.updatedMillis) / 1000);
      card.appendChild(element("p", "stale", installer.program + " (process " + installer.pid +
                                             ") has said nothing for " + seconds + " s"));
    }
  }
  return card;
}

function recordLine(entry) {
  const li = document.createElement("li");
  li.dataset.mac = String(entry.mac);
  li.appendChild(element("span", "when", entry.ended));
  li.appendChild(document.createTextNode(" " + entry.segment + " " + entry.mac + " " +
                                         entry.label + ": " + entry.statusText +
                                         (entry.address ? " (" + entry.address + ")" : "") +
                                         ", " + Number(entry.seconds).toFixed(1) + " s"));
  return li;
}

function draw(doc) {
  const segments = document.getElementById("segments");
  segments.replaceChildren(...doc.segments.map(
      (segment) => segmentCard(segment, doc.installers, doc.nowMillis)));
  document.getElementById("nothing").hidden = doc.installers.length > 0;
  document.querySelector("#targets tbody").replaceChildren(...doc.targets.map(targetRow));
  document.getElementById("record").replaceChildren(...doc.record.map(recordLine));
  const installing = doc.segments.reduce((sum, s) => sum + s.counts.Installing, 0);
  document.title = (installing > 0 ? installing + " installing - " : "") + "Vantrell station";
  document.body.dataset.updated = String(doc.nowMillis);
}

function connection(text, lost) {
  const line = document.getElementById("connection");
  line.textContent = text;
  line.classList.toggle("lost", lost);
}

function shown(doc) {
  draw(doc);
  connection("Live, " + new Date(doc.nowMillis).toLocaleTimeString(), false);
}

// Without server-sent events (or once they fail for good) the page asks once a second.
function poll() {
  fetch("/status.json", {cache: "no-store"})
      .then((response) => response.ok ? response.json() : Promise.reject(response.status))
      .then(shown)
      .catch(() => connection("No answer from the station, trying again", true))
      .finally(() => setTimeout(poll, 1000));
}

function start() {
  if (!window.EventSource) {
    poll();
    return;
  }
  const events = new EventSource("/events");
  events.onmessage = (event) => shown(JSON.parse(event.data));
  events.onerror = () => {
    if (events.readyState === EventSource.CLOSED) {
      poll();
    } else {
      connection("Connection lost, reconnecting", true);
    }
  };
}

start();
