// Drawing a screenshot with its shapes onto a canvas: what the mark-up editor shows and saves.

// The picture with its shapes, in the order they were drawn, at the picture's full size.
export function paintPicture(context, image, shapes) {
  context.drawImage(image, 0, 0);
  const line = Math.max(3, Math.round(Math.max(image.naturalWidth, image.naturalHeight) / 250));
  for (const shape of shapes) {
    const x = Math.min(shape.from.x, shape.to.x);
    const y = Math.min(shape.from.y, shape.to.y);
    const width = Math.abs(shape.to.x - shape.from.x);
    const height = Math.abs(shape.to.y - shape.from.y);
    context.strokeStyle = context.fillStyle = "#ef4444";
    context.lineWidth = line;
    if (shape.tool === "box") context.strokeRect(x, y, width, height);
    else if (shape.tool === "arrow") paintArrow(context, shape.from, shape.to, line);
    else if (width > 0 && height > 0) pixelate(context, x, y, width, height);
  }
}

function paintArrow(context, from, to, line) {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const head = line * 5;
  context.beginPath();
  context.moveTo(from.x, from.y);
  context.lineTo(to.x, to.y);
  context.stroke();
  context.beginPath();
  context.moveTo(to.x, to.y);
  context.lineTo(to.x - head * Math.cos(angle - 0.5), to.y - head * Math.sin(angle - 0.5));
  context.lineTo(to.x - head * Math.cos(angle + 0.5), to.y - head * Math.sin(angle + 0.5));
  context.closePath();
  context.fill();
}

// Blocks of one colour each, large enough that no letter or digit survives.
function pixelate(context, x, y, width, height) {
  const block = 12;
  const small = document.createElement("canvas");
  small.width = Math.max(1, Math.ceil(width / block));
  small.height = Math.max(1, Math.ceil(height / block));
  const shrink = small.getContext("2d");
  shrink.imageSmoothingQuality = "high";
  shrink.drawImage(context.canvas, x, y, width, height, 0, 0, small.width, small.height);
  context.imageSmoothingEnabled = false;
  context.drawImage(small, 0, 0, small.width, small.height, x, y, width, height);
  context.imageSmoothingEnabled = true;
}

export function paintCursor(context, { x, y }) {
  const size = Math.max(8, Math.round(context.canvas.width / 60));
  context.lineWidth = 2;
  context.strokeStyle = "#2f45c8";
  context.strokeRect(x - size / 2, y - size / 2, size, size);
}
