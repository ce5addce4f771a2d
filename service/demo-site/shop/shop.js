// The basket lives in the page's session storage, so the demo needs no server of its own.
const basket = JSON.parse(sessionStorage.getItem("basket") || "[]");
const save = () => sessionStorage.setItem("basket", JSON.stringify(basket));
const count = document.getElementById("count");
if (count) count.textContent = basket.length;
for (const button of document.querySelectorAll("[data-mug]")) {
  button.addEventListener("click", () => {
    basket.push(button.dataset.mug);
    save();
    count.textContent = basket.length;
  });
}
const items = document.getElementById("items");
if (items) {
  items.innerHTML = basket.length ? "" : "<li>Nothing yet.</li>";
  for (const mug of basket) {
    const li = document.createElement("li");
    li.textContent = mug + " mug";
    items.append(li);
  }
}
const pay = document.getElementById("pay");
if (pay) {
  pay.addEventListener("submit", (event) => {
    event.preventDefault();
    basket.length = 0;
    save();
    pay.hidden = true;
    document.getElementById("done").hidden = false;
  });
}
