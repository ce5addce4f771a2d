// Runs in a script world of Korvane's own inside each of the site's frames: it shares the DOM
// with the site's scripts but none of their variables, prototypes or globals, and it adds nothing
// to the page. Called with one function, which takes the text of an action the tester made.
// What the tester typed never leaves this script, only how many characters; password fields
// are left out altogether.
(function (report) {
  "use strict";
  const longestName = 120;
  const inputRoles = {
    button: "button", submit: "button", reset: "button", image: "button", checkbox: "checkbox",
    radio: "radio", range: "slider", number: "spinbutton", search: "searchbox",
  };
  const notTyped = new Set(["button", "submit", "reset", "image", "checkbox", "radio", "range",
                            "hidden", "file", "color"]);
  const typingKeys = new Set(["Backspace", "Delete", "Process", "Unidentified"]);
  const pressableKeys = new Set(["Enter", "Escape"]);
  const typedIn = new Set();
  // What the browser does in answer to a click or key press (a change, a submission) follows in
  // the same task and inherits its origin. The tester's task is over by the next timer; a click
  // a script made taints the rest of that script, which is on the stack until its microtasks run.
  let testerActing = false;
  let siteActing = false;
  const testerActs = () => {
    testerActing = true;
    setTimeout(() => (testerActing = false));
  };
  const siteActs = () => {
    siteActing = true;
    queueMicrotask(() => (siteActing = false));
  };

  const oneLine = (text) => String(text || "").replace(/\s+/g, " ").trim();
  const cut = (text) => (text.length > longestName ? text.slice(0, longestName - 1) + "…" : text);
  const named = (what, name) => (name ? `${what} "${cut(name)}"` : what);

  function isField(element) {
    if (element.isContentEditable) return true;
    if (element.localName === "textarea") return true;
    return element.localName === "input" && !notTyped.has(element.type);
  }

  function isPassword(element) {
    return element.localName === "input" &&
      (element.type === "password" || /password/i.test(element.autocomplete || ""));
  }

  function roleOf(element) {
    const explicit = oneLine(element.getAttribute("role")).split(" ")[0];
    if (explicit && explicit !== "none" && explicit !== "presentation") return explicit;
    switch (element.localName) {
      case "a": case "area": return element.hasAttribute("href") ? "link" : "generic";
      case "button": case "summary": return "button";
      case "input": return inputRoles[element.type] || "textbox";
      case "select": return element.multiple || element.size > 1 ? "listbox" : "combobox";
      case "textarea": return "textbox";
      case "img": return "img";
      case "option": return "option";
      case "h1": case "h2": case "h3": case "h4": case "h5": case "h6": return "heading";
      default: return element.isContentEditable ? "textbox" : "generic";
    }
  }

  // The text a reader sees in `node`, without what form controls hold.
  function textOf(node) {
    if (node.nodeType === Node.TEXT_NODE) return node.data;
    if (node.nodeType !== Node.ELEMENT_NODE) return "";
    if (node.hidden || node.getAttribute("aria-hidden") === "true") return "";
    if (["script", "style", "select", "textarea", "template"].includes(node.localName)) return "";
    if (node.localName === "img") return node.alt || "";
    if (node.localName === "input") return "";
    let text = "";
    for (const child of node.childNodes) text += " " + textOf(child);
    return text;
  }

  // The name the mark-up gives an element for assistive technology.
  function declaredName(element) {
    const labelledBy = oneLine(element.getAttribute("aria-labelledby"));
    const text = labelledBy.split(" ").map((id) => element.ownerDocument.getElementById(id))
      .filter(Boolean).map(textOf).join(" ");
    return oneLine(text) || oneLine(element.getAttribute("aria-label"));
  }

  // The accessible name, the way a screen reader finds it for the common cases.
  function nameOf(element) {
    const declared = declaredName(element);
    if (declared) return declared;
    if (element.labels && element.labels.length) {
      const text = oneLine(Array.from(element.labels, textOf).join(" "));
      if (text) return text;
    }
    if (element.localName === "input") {
      if (["button", "submit", "reset"].includes(element.type))
        return oneLine(element.value) || { submit: "Submit", reset: "Reset" }[element.type] || "";
      if (element.type === "image") return oneLine(element.alt) || "Submit";
    }
    if (element.localName === "img") return oneLine(element.alt);
    if (!isField(element) && element.localName !== "select") {
      const text = oneLine(textOf(element));
      if (text) return text;
    }
    return oneLine(element.getAttribute("placeholder") || element.getAttribute("title"));
  }

  function describe(element) {
    const role = roleOf(element);
    const name = nameOf(element);
    return role === "generic" ? `"${cut(name)}"` : named(role, name);
  }

  function flushTyping(field) {
    if (!typedIn.delete(field)) return;
    const count = Array.from(field.isContentEditable ? field.textContent : field.value).length;
    report(`Type ${count} character${count === 1 ? "" : "s"} in ${describe(field)}`);
  }

  const clickable = "a[href], area[href], button, input, select, textarea, summary, label, option, " +
    "[role], [onclick], [tabindex], [contenteditable]";

  // A click on a field, a choice or its label is told by what it changes, not as a click.
  function clickText(target) {
    const element = target.closest(clickable) || target;
    if (element.localName === "label" && element.control) return null;
    if (isField(element) || ["select", "option"].includes(element.localName)) return null;
    if (["checkbox", "radio"].includes(element.type) && element.localName === "input") return null;
    return "Click " + describe(element);
  }

  function radioGroupName(radio) {
    const group = radio.closest("[role=radiogroup], fieldset");
    const legend = group && group.localName === "fieldset" && group.querySelector("legend");
    return (group && declaredName(group)) || (legend && oneLine(textOf(legend))) || oneLine(radio.name);
  }

  function choiceText(element) {
    if (element.localName === "select") {
      const chosen = Array.from(element.selectedOptions, (option) => `"${cut(oneLine(option.label))}"`);
      return `Choose ${chosen.join(", ") || "nothing"} in ${describe(element)}`;
    }
    if (element.type === "checkbox") return (element.checked ? "Tick " : "Clear ") + describe(element);
    if (element.type === "radio" && element.checked)
      return `Choose "${cut(nameOf(element))}" in ${named("radio group", radioGroupName(element))}`;
    return null;
  }

  function fieldOf(event) {
    const target = event.target;
    return target && target.nodeType === Node.ELEMENT_NODE && isField(target) ? target : null;
  }

  // A fault here must not reach the site's console, where it would read as the site's error.
  const listen = (type, handle) => window.addEventListener(type, (event) => {
    try {
      handle(event);
    } catch (e) {}
  }, { capture: true });

  listen("click", (event) => {
    if (!event.isTrusted) {
      siteActs();
      return;
    }
    testerActs();
    if (event.target.nodeType !== Node.ELEMENT_NODE) return;
    const text = clickText(event.target);
    if (text) report(text);
  });

  for (const type of ["pointerdown", "mousedown", "keyup"])
    listen(type, (event) => event.isTrusted && testerActs());

  listen("keydown", (event) => {
    if (!event.isTrusted) return;
    testerActs();
    const field = fieldOf(event);
    const typing = (event.key.length === 1 && !event.ctrlKey && !event.metaKey) ||
      typingKeys.has(event.key);
    if (field && typing && !isPassword(field)) typedIn.add(field);
    if (!pressableKeys.has(event.key) || event.repeat || event.isComposing) return;
    if (field) flushTyping(field);
    const where = field && !isPassword(field) ? " in " + describe(field) : "";
    report(`Press ${event.key}${where}`);
  });

  for (const type of ["paste", "cut", "drop"])
    listen(type, (event) => {
      const field = fieldOf(event);
      if (event.isTrusted && field && !isPassword(field)) typedIn.add(field);
    });

  listen("focusout", (event) => {
    const field = fieldOf(event);
    if (event.isTrusted && field) flushTyping(field);
  });

  listen("change", (event) => {
    const element = event.target;
    if (!event.isTrusted || siteActing || element.nodeType !== Node.ELEMENT_NODE) return;
    if (element.localName !== "select" && !testerActing) return;
    const text = choiceText(element);
    if (text) report(text);
  });

  listen("submit", (event) => {
    if (!event.isTrusted || siteActing || !testerActing) return;
    const name = declaredName(event.target) || (event.submitter ? nameOf(event.submitter) : "");
    report("Submit " + named("form", name));
  });
})
