// The smoke page's script: takes the bridge at its first statement, like the real page.
const { invoke, listen } = window.ossivaneBridge;

const flags = document.getElementById("flags");
for (const code of ["us", "gb", "de", "jp", "ca", "il"]) {
    const img = document.createElement("img");
    img.src = `flags/${code}.svg`;
    img.alt = code.toUpperCase();
    img.className = "flag";
    flags.append(img);
}

window.smokePage = { moduleRan: true, invoke, listen };
